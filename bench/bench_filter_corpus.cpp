// Runs the whole filter chain, filing included, over the shared corpus with the default
// settings (Choice #1, empty trusted lists, the shipped word lists, DNSBL look-ups of the
// default zones against a local dnsmasq, the learned stage on counts started from the shipped
// base model, as the program runs it), and prints the share of spam rejected or deleted,
// the share of ham rejected, and messages per second. In the same run it trains bogofilter on
// the corpus and classifies it in bulk, in rounds taken in turn with the chain's, and once per
// message over a sample; it runs SpamAssassin's spamd with spamc (local tests only) over a
// sample, and prints their speeds and the ratios of the medians.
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
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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
// The process's processor time so far, in user space and in the kernel, in seconds.
struct ProcessorTime {
    double user = 0;
    double system = 0;
};

ProcessorTime processorTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One run of the chain over the whole corpus, in a program directory of its own.
struct ChainRound {
    double seconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    int spamCaught = 0;
    int hamRejected = 0;
    QMap<QString, int> spamReasons;
    QMap<QString, int> hamReasons;
};

ChainRound runChain(DnsResolver& resolver, const QStringList& spam, const QStringList& ham, bool lookups,
                    bool learned, const QString& listDir = {}) {
    // The address the retrieval's own connection saw, as in a poll.
    test::ChainFixture chain(resolver, QStringLiteral("127.0.0.1"), learned);
    // Lists other than the shipped ones: a fold's, built without the messages it is judged on.
    for (const char* list : {"near.txt", "single.txt"}) {
        if (listDir.isEmpty())
            break;
        QFile::remove(chain.env.path(QLatin1String(list)));
        QFile::copy(listDir + QLatin1Char('/') + QLatin1String(list), chain.env.path(QLatin1String(list)));
    }
    chain.env.boxes.fallback = MessageBoxes::Answer::Ok;
    if (!lookups)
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
    // A poll's retrieval syncs each spool file before the chain sees it: so does this set-up, so
    // that the kernel is not still writing the spool files back while the chain is timed.
    ::sync();
    ChainRound round;
    // One queue over every spool file, as a poll files what it retrieved; each message is
    // counted as the queue reports it done.
    QHash<QString, bool> kindOf;
    QStringList paths;
    for (const auto& [path, isSpam] : spools) {
        kindOf.insert(path, isSpam);
        paths.append(path);
    }
    QObject::connect(&chain.queue, &FilingQueue::messageDone, &chain.queue,
                     [&](const MessageContext& message, bool) {
                         const bool isSpam = kindOf.value(message.spoolPath);
                         const bool rejected =
                             message.verdict == Verdict::Rejected || message.verdict == Verdict::Delete;
                         (isSpam ? round.spamReasons : round.hamReasons)[message.reason.filter] += 1;
                         if (rejected && isSpam)
                             ++round.spamCaught;
                         if (rejected && !isSpam)
                             ++round.hamRejected;
                     });
    const auto runQueue = [&]() -> QCoro::Task<> { co_await chain.queue.fileAll(paths); };
    QElapsedTimer t;
    const ProcessorTime before = processorTime();
    t.start();
    QCoro::waitFor(runQueue());
    round.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    const ProcessorTime after = processorTime();
    round.userSeconds = after.user - before.user;
    round.systemSeconds = after.system - before.system;
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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
    // --chain-only: skip the peers; --no-dnsbl: an empty "To Be Used" list, to see the look-ups'
    // share; --rounds N: rounds of the chain and of bogofilter, taken in turn (5 by default), so
    // that a change in the machine's speed touches both alike. Each round's pair is compared.
    const QStringList options = app.arguments();
    const bool chainOnly = options.contains(QStringLiteral("--chain-only"));
    const bool lookups = !options.contains(QStringLiteral("--no-dnsbl"));
    // --no-learned: the chain without its learned stage, to see the stage's share.
    const bool learned = !options.contains(QStringLiteral("--no-learned"));
    const qsizetype roundsAt = options.indexOf(QStringLiteral("--rounds"));
    const int rounds =
        roundsAt >= 0 && roundsAt + 1 < options.size() ? qMax(1, options[roundsAt + 1].toInt()) : 5;
    const auto total = static_cast<double>(spam.size() + ham.size());

    // --- bogofilter, trained on the same corpus ---
    QTemporaryDir bogoDir;
    const QString bogo = QStringLiteral("/usr/bin/bogofilter");
    const bool haveBogofilter = !chainOnly && QFile::exists(bogo);
    if (haveBogofilter) {
        run(bogo,
            QStringList{QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-s"), QStringLiteral("-B")} +
                spam);
        run(bogo,
            QStringList{QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-n"), QStringLiteral("-B")} +
                ham);
    }

    std::vector<double> chainRates, chainMicroseconds, bogoRates, pairedRatios;
    ChainRound first;
    for (int r = 0; r < rounds; ++r) {
        const ChainRound round = runChain(resolver, spam, ham, lookups, learned);
        if (r == 0)
            first = round;
        chainRates.push_back(total / round.seconds);
        chainMicroseconds.push_back((round.userSeconds + round.systemSeconds) * 1e6 / total);
        std::printf("round %d: Postwarden chain %.2f s, %.1f messages/s, %.1f microseconds of processor time "
                    "per message (user %.1f, system %.1f)",
                    r + 1, round.seconds, chainRates.back(), chainMicroseconds.back(),
                    round.userSeconds * 1e6 / total, round.systemSeconds * 1e6 / total);
        if (round.spamCaught != first.spamCaught || round.hamRejected != first.hamRejected)
            std::printf(" (VERDICTS DIFFER FROM ROUND 1)");
        if (haveBogofilter) {
            // Nothing the chain's round left to write back is written during bogofilter's.
            ::sync();
            QElapsedTimer t;
            t.start();
            run(bogo, QStringList{QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-B")} + spam + ham);
            const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
            bogoRates.push_back(total / s);
            pairedRatios.push_back(chainRates.back() / bogoRates.back());
            std::printf("; bogofilter (one bulk process) %.2f s, %.1f messages/s; ratio %.2f", s,
                        bogoRates.back(), pairedRatios.back());
        }
        std::printf("\n");
    }
    const double chainRate = median(chainRates);
    std::printf("Postwarden chain: %lld messages, median %.1f messages/s (filing and DNSBL look-ups %s, "
                "learned stage %s)\n",
                static_cast<long long>(total), chainRate, lookups ? "included" : "left out",
                learned ? "included" : "left out");
    if (learned)
        std::printf("  (the shipped base model was counted from this corpus: the shares below are not "
                    "held-out figures; the folds are)\n");
    std::printf("  processor time: median %.1f microseconds per message\n", median(chainMicroseconds));
    std::printf("  spam rejected or deleted: %d of %lld = %.1f %% (target >= 80 %%)\n", first.spamCaught,
                static_cast<long long>(spam.size()),
                100.0 * first.spamCaught / static_cast<double>(spam.size()));
    std::printf("  ham rejected:             %d of %lld = %.2f %% (target <= 1 %%)\n", first.hamRejected,
                static_cast<long long>(ham.size()),
                100.0 * first.hamRejected / static_cast<double>(ham.size()));
    for (auto it = first.spamReasons.cbegin(); it != first.spamReasons.cend(); ++it)
        std::printf("    spam: %-40s %d\n", qPrintable(it.key()), it.value());
    for (auto it = first.hamReasons.cbegin(); it != first.hamReasons.cend(); ++it)
        std::printf("    ham:  %-40s %d\n", qPrintable(it.key()), it.value());

    // --- The same chain on held-out mail: the builder's folds, each judged with lists built
    // from the other folds only, and without the learned stage, whose base model was counted
    // from the whole corpus ---
    if (!options.contains(QStringLiteral("--no-folds"))) {
        QTemporaryDir folds;
        QByteArray report;
        const bool built = run(QStringLiteral("python3"),
                               {QStringLiteral(POSTWARDEN_SOURCE_DIR "/scripts/build_word_lists.py"),
                                QStringLiteral("--out"), folds.filePath(QStringLiteral("all")),
                                QStringLiteral("--fold-lists"), folds.path()},
                               &report);
        std::vector<double> spamShares, hamShares;
        for (int f = 1; built; ++f) {
            const QString foldDir = folds.filePath(QStringLiteral("fold%1").arg(f));
            QFile held(foldDir + QStringLiteral("/heldout.txt"));
            if (!held.open(QIODevice::ReadOnly))
                break;
            QStringList foldSpam, foldHam;
            for (const QByteArray& line : held.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                const QString file = test::corpusDir() + QLatin1Char('/') + QString::fromLatin1(line);
                (line.startsWith("spam/") ? foldSpam : foldHam) << file;
            }
            const ChainRound r = runChain(resolver, foldSpam, foldHam, lookups, false, foldDir);
            spamShares.push_back(100.0 * r.spamCaught / static_cast<double>(foldSpam.size()));
            hamShares.push_back(100.0 * r.hamRejected / static_cast<double>(foldHam.size()));
            std::printf(
                "held-out fold %d: spam rejected or deleted %d of %lld = %.1f %%, ham rejected %d of %lld = "
                "%.2f %%\n",
                f, r.spamCaught, static_cast<long long>(foldSpam.size()), spamShares.back(), r.hamRejected,
                static_cast<long long>(foldHam.size()), hamShares.back());
        }
        if (!spamShares.empty()) {
            const auto mean = [](const std::vector<double>& v) {
                double sum = 0;
                for (const double x : v)
                    sum += x;
                return sum / static_cast<double>(v.size());
            };
            std::printf("Postwarden chain on held-out mail (cross-validated, %zu random folds):\n",
                        spamShares.size());
            std::printf("  spam rejected or deleted: mean %.1f %%, worst fold %.1f %% (target >= 80 %%)\n",
                        mean(spamShares), *std::min_element(spamShares.begin(), spamShares.end()));
            std::printf("  ham rejected:             mean %.2f %%, worst fold %.2f %% (target <= 1 %%)\n",
                        mean(hamShares), *std::max_element(hamShares.begin(), hamShares.end()));
        } else {
            std::printf("held-out folds: the word-list builder did not run (python3 and scripts/setup.sh's "
                        "packages needed)\n%s",
                        report.constData());
        }
    }

    if (chainOnly)
        return 0;
    // --no-sample: bogofilter's bulk rounds alone, without the programs run once per message.
    const bool sampled = !options.contains(QStringLiteral("--no-sample"));

    // The sample for the programs run once per message: every tenth spam, every fiftieth ham.
    QStringList sample;
    for (int i = 0; i < spam.size(); i += 10)
        sample << spam[i];
    for (int i = 0; i < ham.size(); i += 50)
        sample << ham[i];
    double bogoRate = 0;
    QElapsedTimer t;
    if (haveBogofilter) {
        bogoRate = median(bogoRates);
        std::printf("bogofilter classification (one bulk process): median %.1f messages/s\n", bogoRate);
    }
    if (haveBogofilter && sampled) {
        // For context: one process per message, as a delivery agent runs it.
        t.restart();
        for (const QString& file : sample)
            run(bogo, {QStringLiteral("-d"), bogoDir.path(), QStringLiteral("-I"), file});
        const double each = static_cast<double>(t.nsecsElapsed()) / 1e9;
        std::printf(
            "  (context: bogofilter once per message, %lld-message sample: %.2f s, %.1f messages/s)\n",
            static_cast<long long>(sample.size()), each, static_cast<double>(sample.size()) / each);
    } else if (!haveBogofilter) {
        std::printf("bogofilter: not installed\n");
    }

    // --- SpamAssassin: spamd with spamc, local tests only, over a sample ---
    const QString spamd = QStringLiteral("/usr/sbin/spamd");
    double saRate = 0;
    if (!sampled) {
        // Left out on request.
    } else if (QFile::exists(spamd) && QFile::exists(QStringLiteral("/usr/bin/spamc"))) {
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

    // Each round's two runs follow each other within a second or two, under the same load on the
    // machine; the median of their ratios is the comparison that load swings disturb least.
    if (bogoRate > 0)
        std::printf(
            "ratio Postwarden / bogofilter: median of the rounds' ratios %.2f (target >= 1); ratio of "
            "the medians %.2f\n",
            median(pairedRatios), chainRate / bogoRate);
    if (saRate > 0)
        std::printf("ratio Postwarden / spamd+spamc: %.2f\n", chainRate / saRate);
    return 0;
}
