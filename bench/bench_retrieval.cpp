// Fetches the same 1000 corpus messages from dovecot three ways, in one run, and prints their
// times: Postwarden's retrieval (spool files synced to disk before each DELE), also with mail
// left on the server followed by a second poll that finds every message known, fetchmail
// delivering each message to a program (its usual set-up), and the floor: a plain POP3 client
// that only downloads, writes and syncs each message once.
//
//   bench_retrieval [messages]      (default 1000)

#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/modUpstream.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "support/DovecotServer.h"
#include "utilities/LogFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace postwarden;
using namespace postwarden::test;

namespace {

QCoro::Task<> fetch(modUpstream* upstream, bool* done) {
    co_await upstream->pollUpstream();
    *done = true;
    QCoreApplication::quit();
}

struct PostwardenRun {
    double seconds = -1; // the first poll
    int spooled = 0;
    double againSeconds = -1; // a second poll, that finds every message known
    int againSpooled = 0;
    qint64 againBytes = 0; // bytes read from the server by the second poll
};

double pollOnce(modUpstream& upstream) {
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(0, [&] { fetch(&upstream, &done); });
    QCoreApplication::exec();
    return done ? timer.nsecsElapsed() / 1e9 : -1;
}

// Postwarden's retrieval; the filter chain's entry point is left out. With mail left on the
// server, a second poll follows.
PostwardenRun timePostwarden(const DovecotServer& server, bool leave) {
    QTemporaryDir temp;
    const ProgramDirectory dir(temp.path());
    QDir().mkpath(dir.spoolFolder());
    SystemClock clock;
    LogFile log(dir, clock);
    PollSchedule polling;
    Setup setup(dir, clock, log, polling);
    setup.config.pop3Server = server.host();
    setup.config.pop3UpstreamPort = QString::number(server.port());
    setup.config.userName = server.user();
    setup.config.password = server.password();
    setup.config.maxNewEmails = noEmailLimit;
    setup.more.leaveMailOnServer = leave;
    MonitorModel monitor;
    modUpstream upstream({dir, log, setup, clock, monitor});

    const auto spooledFiles = [&] {
        return int(QDir(dir.spoolFolder()).entryList({QStringLiteral("*.txt")}, QDir::Files).size());
    };
    PostwardenRun run;
    run.seconds = pollOnce(upstream);
    run.spooled = spooledFiles();
    if (leave) {
        const qint64 before = upstream.bytesReceived();
        run.againSeconds = pollOnce(upstream);
        run.againSpooled = spooledFiles() - run.spooled;
        run.againBytes = upstream.bytesReceived() - before;
    }
    return run;
}

double timeFetchmail(const DovecotServer& server, int* delivered) {
    QTemporaryDir temp;
    const QString out = temp.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const QString rc = temp.filePath(QStringLiteral("fetchmailrc"));
    QFile file(rc);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(
        QStringLiteral("set no bouncemail\nset no syslog\n"
                       "poll %1 protocol pop3 port %2 auth password user \"%3\" there with password \"%4\" "
                       "is \"%5\" here options fetchall no keep sslproto '' "
                       "mda \"/bin/sh -c 'cat > %6/msg.$$'\"\n")
            .arg(server.host())
            .arg(server.port())
            .arg(server.user(), server.password(),
                 QString::fromLocal8Bit(qgetenv("USER")).isEmpty() ? QStringLiteral("root")
                                                                   : QString::fromLocal8Bit(qgetenv("USER")),
                 out)
            .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QProcess fetchmail;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FETCHMAILHOME"), temp.path());
    fetchmail.setProcessEnvironment(env);
    fetchmail.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    fetchmail.start(QStringLiteral("fetchmail"), {QStringLiteral("-f"), rc, QStringLiteral("--pidfile"),
                                                  temp.filePath(QStringLiteral("pid"))});
    if (!fetchmail.waitForFinished(600000))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    *delivered = int(QDir(out).entryList(QDir::Files).size());
    if (fetchmail.exitCode() != 0)
        std::fprintf(stderr, "fetchmail: %s\n", fetchmail.readAll().right(400).constData());
    return seconds;
}

QByteArray readLine(QTcpSocket& socket) {
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(30000))
            return {};
    }
    return socket.readLine();
}

// The floor: download every message, write it and sync it once, delete it.
double timeFloor(const DovecotServer& server, int* written) {
    QTemporaryDir temp;
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(server.host(), server.port());
    if (!socket.waitForConnected(10000))
        return -1;
    const auto command = [&](const QByteArray& line) {
        socket.write(line + "\r\n");
        return readLine(socket);
    };
    readLine(socket);
    command("USER " + server.user().toUtf8());
    command("PASS " + server.password().toUtf8());
    const int count = command("STAT").split(' ').value(1).toInt();
    *written = 0;
    for (int n = 1; n <= count; ++n) {
        QByteArray answer = command("RETR " + QByteArray::number(n));
        for (;;) {
            const QByteArray line = readLine(socket);
            if (line.isEmpty())
                return -1;
            answer += line;
            if (line == ".\r\n")
                break;
        }
        QFile file(temp.filePath(QString::number(n)));
        if (!file.open(QIODevice::WriteOnly) || file.write(answer) != answer.size() || !file.flush())
            return -1;
        ::fsync(file.handle());
        file.close();
        ++*written;
        command("DELE " + QByteArray::number(n));
    }
    command("QUIT");
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    DovecotServer server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return 1;
    }
    // The same messages for each client: ham and spam from the shared corpus.
    const auto load = [&] {
        const int ham = std::min(messages, 2500);
        server.addCorpus(QStringLiteral("ham"), ham);
        if (messages > ham)
            server.addCorpus(QStringLiteral("spam"), messages - ham);
    };

    load();
    const PostwardenRun deleting = timePostwarden(server, false);
    const int leftAfterPostwarden = int(server.remaining().size());

    load();
    const PostwardenRun leaving = timePostwarden(server, true);
    const int leftAfterLeaving = int(server.remaining().size());
    // Empty the mailbox for the others.
    timePostwarden(server, false);

    load();
    int delivered = 0;
    const double fetchmail = timeFetchmail(server, &delivered);
    const int leftAfterFetchmail = int(server.remaining().size());

    load();
    int written = 0;
    const double floor = timeFloor(server, &written);

    const double postwarden = deleting.seconds;
    std::printf("messages                      %d\n", messages);
    std::printf("postwarden retrieval          %8.3f s  (%d spooled, %d left on the server)\n", postwarden,
                deleting.spooled, leftAfterPostwarden);
    std::printf("postwarden, leave on server   %8.3f s  (%d spooled, %d left on the server)\n",
                leaving.seconds, leaving.spooled, leftAfterLeaving);
    std::printf("  second poll, all known      %8.3f s  (%d spooled, %lld bytes read)\n",
                leaving.againSeconds, leaving.againSpooled, static_cast<long long>(leaving.againBytes));
    std::printf("fetchmail, mda delivery       %8.3f s  (%d delivered, %d left on the server)\n", fetchmail,
                delivered, leftAfterFetchmail);
    std::printf("floor: download + 1 sync/msg  %8.3f s  (%d written)\n", floor, written);
    std::printf("fetchmail / postwarden        %8.2f   (target: at least 6)\n", fetchmail / postwarden);
    std::printf("postwarden / floor            %8.2f   (target: at most 1.3)\n", postwarden / floor);
    std::printf("leave on server / floor       %8.2f\n", leaving.seconds / floor);
    return postwarden > 0 && fetchmail > 0 && floor > 0 ? 0 : 1;
}
