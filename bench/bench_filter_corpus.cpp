// Runs the whole filter chain, filing included, over the shared corpus with the default
// settings (Choice #1, empty trusted lists, the shipped word lists, DNSBL look-ups of the
// default zones against a local dnsmasq), and prints the share of spam rejected or deleted,
// the share of ham rejected, and messages per second. In the same run it trains bogofilter on
// the corpus and classifies it (in bulk, and once per message over a sample), and runs SpamAssassin's spamd
// with spamc (local tests only) over a sample, and prints their speeds and the ratios.
#include "platform/CaresResolver.h"
#include "support/ChainFixture.h"
#include "support/DnsmasqServer.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>

using namespace postwarden;

namespace {

QStringList corpusFiles(const char* kind) {
    QStringList out;
    const QDir dir(test::corpusDir() + QLatin1Char('/') + QLatin1String(kind));
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(600000))
        return false;
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit;
}

// Processor time of this process, user and system, in seconds.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList spam = corpusFiles("spam");
    const QStringList ham = corpusFiles("ham");
    if (spam.isEmpty() || ham.isEmpty()) {
        std::fprintf(stderr, "no corpus at %s\n", qPrintable(test::corpusDir()));
        return 1;
    }

    // --- Postwarden's chain ---
    test::DnsmasqServer dns;
    const QStringList zones = ZoneLists::defaultToBeUsed();
    if (!dns.start({}, zones)) {
        std::fprintf(stderr, "dnsmasq: %s\n", qPrintable(dns.error()));
        return 1;
    }
    CaresResolver resolver(dns.address(), dns.port());
    // The address the retrieval's own connection saw, as in a poll.
    test::ChainFixture chain(resolver, QStringLiteral("127.0.0.1"));
    chain.env.boxes.fallback = MessageBoxes::Answer::Ok;
    // --chain-only: skip the peers; --no-dnsbl: an empty "To Be Used" list, to see the look-ups' share.
    const QStringList options = app.arguments();
    if (options.contains(QStringLiteral("--no-dnsbl")))
        chain.env.setup.zones.clear();

    QList<QPair<QString, bool>> spools;
    int n = 0;
    for (const QStringList* list : {&spam, &ham}) {
        for (const QString& file : *list) {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            spools.append(
                {chain.spool(QStringLiteral("%1.txt").arg(++n), test::ChainFixture::asSpool(f.readAll())),
                 list == &spam});
        }
    }
    int spamCaught = 0, hamRejected = 0;
    QMap<QString, int> spamReasons, hamReasons;
    // One coroutine over the whole queue, as a poll runs the chain.
    const auto runQueue = [&]() -> QCoro::Task<> {
        for (const auto& [path, isSpam] : spools) {
            co_await chain.filter.filterMessage(path);
            const QString tail = chain.panes.status().right(60);
            const bool rejected = tail.contains(QStringLiteral("Rejected because")) ||
                                  tail.contains(QStringLiteral("Deleted because"));
            const QString reason = tail.section(QStringLiteral("\r\n"), -3, -3);
            (isSpam ? spamReasons : hamReasons)[reason] += 1;
            if (rejected && isSpam)
                ++spamCaught;
            if (rejected && !isSpam)
                ++hamRejected;
        }
    };
    QElapsedTimer t;
    const double cpuBefore = processCpuSeconds();
    t.start();
    QCoro::waitFor(runQueue());
    const double chainSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    const double chainCpu = processCpuSeconds() - cpuBefore;
    const double chainRate = static_cast<double>(spools.size()) / chainSeconds;
    std::printf(
        "Postwarden chain: %lld messages in %.2f s, %.1f messages/s (filing and DNSBL look-ups included)\n",
        static_cast<long long>(spools.size()), chainSeconds, chainRate);
    std::printf("  processor time: %.2f s, %.1f microseconds per message\n", chainCpu,
                chainCpu * 1e6 / static_cast<double>(spools.size()));
    std::printf("  spam rejected or deleted: %d of %lld = %.1f %% (target >= 80 %%)\n", spamCaught,
                static_cast<long long>(spam.size()), 100.0 * spamCaught / static_cast<double>(spam.size()));
    std::printf("  ham rejected:             %d of %lld = %.2f %% (target <= 1 %%)\n", hamRejected,
                static_cast<long long>(ham.size()), 100.0 * hamRejected / static_cast<double>(ham.size()));

    for (auto it = spamReasons.cbegin(); it != spamReasons.cend(); ++it)
        std::printf("    spam: %-40s %d\n", qPrintable(it.key()), it.value());
    for (auto it = hamReasons.cbegin(); it != hamReasons.cend(); ++it)
        std::printf("    ham:  %-40s %d\n", qPrintable(it.key()), it.value());

    if (options.contains(QStringLiteral("--chain-only")))
        return 0;

    // --- bogofilter, trained on the same corpus ---
    QTemporaryDir bogoDir;
    const QString bogo = QStringLiteral("/usr/bin/bogofilter");
    double bogoRate = 0;
    if (QFile::exists(bogo)) {
        run(bogo,
            QStringList{QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-s"), QStringLiteral("-B")} +
                spam);
        run(bogo,
            QStringList{QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-n"), QStringLiteral("-B")} +
                ham);
        QByteArray out;
        t.restart();
        run(bogo, QStringList{QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-B")} + spam + ham, &out);
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        bogoRate = static_cast<double>(spam.size() + ham.size()) / s;
        std::printf("bogofilter classification (one bulk process): %.2f s, %.1f messages/s\n", s, bogoRate);
        // For context: one process per message, as a delivery agent runs it.
        QStringList sample;
        for (int i = 0; i < spam.size(); i += 10)
            sample << spam[i];
        for (int i = 0; i < ham.size(); i += 50)
            sample << ham[i];
        t.restart();
        for (const QString& file : sample)
            run(bogo, {QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-I"), file});
        const double each = static_cast<double>(t.nsecsElapsed()) / 1e9;
        std::printf(
            "  (context: bogofilter once per message, %lld-message sample: %.2f s, %.1f messages/s)\n",
            static_cast<long long>(sample.size()), each, static_cast<double>(sample.size()) / each);
    } else {
        std::printf("bogofilter: not installed\n");
    }

    // --- SpamAssassin: spamd with spamc, local tests only, over a sample ---
    const QString spamd = QStringLiteral("/usr/sbin/spamd");
    double saRate = 0;
    if (QFile::exists(spamd) && QFile::exists(QStringLiteral("/usr/bin/spamc"))) {
        const quint16 port = freePort();
        QTemporaryDir saDir;
        QProcess daemon;
        // Its log goes to a file: an unread pipe would fill and stall it.
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.setStandardOutputFile(saDir.filePath(QStringLiteral("spamd.log")));
        daemon.start(spamd, {QStringLiteral("--local"), QStringLiteral("--listen=127.0.0.1:%1").arg(port),
                             QStringLiteral("--max-children=2"), QStringLiteral("--syslog=stderr"),
                             QStringLiteral("--username=nobody"), QStringLiteral("--nouser-config"),
                             QStringLiteral("--pidfile=") + saDir.filePath(QStringLiteral("spamd.pid"))});
        bool ready = false;
        daemon.waitForStarted(10000);
        for (int i = 0; i < 120 && !ready && daemon.state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            ready = probe.waitForConnected(500);
            if (!ready)
                QThread::msleep(500);
        }
        if (ready) {
            QStringList sample;
            for (int i = 0; i < spam.size(); i += 10)
                sample << spam[i];
            for (int i = 0; i < ham.size(); i += 50)
                sample << ham[i];
            t.restart();
            for (const QString& file : sample) {
                QProcess c;
                c.setStandardInputFile(file);
                c.start(QStringLiteral("/usr/bin/spamc"),
                        {QStringLiteral("-d"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port), QStringLiteral("-c")});
                c.waitForFinished(60000);
            }
            const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
            saRate = static_cast<double>(sample.size()) / s;
            std::printf("spamd + spamc (local tests, %lld-message sample): %.2f s, %.1f messages/s\n",
                        static_cast<long long>(sample.size()), s, saRate);
        } else {
            std::printf("spamd did not start (%s)\n", qPrintable(daemon.errorString()));
        }
        daemon.terminate();
        if (!daemon.waitForFinished(10000))
            daemon.kill();
        daemon.waitForFinished(5000);
    } else {
        std::printf("spamd/spamc: not installed\n");
    }

    if (bogoRate > 0)
        std::printf("ratio Postwarden / bogofilter: %.2f (target >= 1)\n", chainRate / bogoRate);
    if (saRate > 0)
        std::printf("ratio Postwarden / spamd+spamc: %.2f\n", chainRate / saRate);
    return 0;
}
