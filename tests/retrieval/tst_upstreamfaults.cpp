// Retrieval against a scripted server, for the faults a real server won't produce, and the
// maximum rule, the monitor and the spool from the program's side.

#include "retrieval/SpoolDisk.h"
#include "retrieval/SpoolFile.h"
#include "settings/PollSchedule.h"
#include "support/FakePop3Server.h"
#include "support/RetrievalRig.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace postwarden;
using namespace postwarden::test;

namespace {
// The machine's disk, with a record of every durable step in the order taken, and a step that
// can be made to fail.
class RecordingDisk final : public SpoolDisk {
  public:
    QStringList* steps = nullptr;
    QString failing;

    bool write(QFile& file, const QByteArray& bytes) override {
        return step(QStringLiteral("write")) && SpoolDisk::write(file, bytes);
    }
    bool syncFile(QFile& file) override {
        return step(QStringLiteral("sync file")) && SpoolDisk::syncFile(file);
    }
    bool rename(const QString& from, const QString& to) override {
        return step(QStringLiteral("rename")) && SpoolDisk::rename(from, to);
    }
    bool syncFolder(const QString& folder) override {
        return step(QStringLiteral("sync folder")) && SpoolDisk::syncFolder(folder);
    }

  private:
    bool step(const QString& name) {
        // A message may take many writes; one entry stands for them all.
        if (steps->isEmpty() || steps->last() != name)
            steps->append(name);
        if (name != failing)
            return true;
        errno = EIO;
        return false;
    }
};

QByteArrayList sampleMessages(int count) {
    QByteArrayList out;
    for (int n = 1; n <= count; ++n)
        out.append(FakePop3Server::sampleMessage(n));
    return out;
}

int logCount(const QByteArray& log, const QByteArray& entry) {
    return int(log.count(entry));
}
} // namespace

class TestUpstreamFaults final : public QObject {
    Q_OBJECT

    void serve(RetrievalRig& rig, FakePop3Server& server) {
        QVERIFY(server.listen());
        rig.useServer(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                      QStringLiteral("secret"));
        rig.useShortDeadlines();
    }

  private Q_SLOTS:
    // Replies cut into pieces of every size change nothing: the STAT count is read from the
    // whole line, and each message is written once, whole, with its dot-stuffing in place.
    void repliesInPieces_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("whole replies") << 0;
        QTest::newRow("one byte at a time") << 1;
        QTest::newRow("three bytes") << 3;
        QTest::newRow("seven bytes") << 7;
    }

    void repliesInPieces() {
        QFETCH(int, pieceSize);
        FakePop3Server server;
        server.messages = sampleMessages(12); // "+OK 12 ..." comes as "+OK 1", "2 ..." one byte at a time
        server.pieceSize = pieceSize;
        RetrievalRig rig;
        serve(rig, server);
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QCOMPARE(rig.filed.size(), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(rig.filed.at(i).content, FakePop3Server::retrAnswer(server.messages.at(i)));
        QVERIFY(rig.filed.at(0).content.contains("\r\n..\r\n...two dots\r\n..leading dot\r\n"));
        QCOMPARE(server.deletedAtQuit.size(), 12);
        QVERIFY(rig.spoolFiles().isEmpty());
        QVERIFY(rig.env.logText().isEmpty());
    }

    // A server that closes in the middle of message 3 of 5 ends the session at once: no RETR,
    // DELE or QUIT follows, nothing waits for a deadline, and no QUIT reached the server, so it
    // keeps all five. Messages 1 and 2, complete on disk, are filed; nothing else is left behind.
    void connectionDroppedInMessage3of5() {
        FakePop3Server server;
        server.messages = sampleMessages(5);
        server.fault = FakePop3Server::Fault::DropInRetr;
        server.dropInMessage = 3;
        RetrievalRig rig;
        serve(rig, server);
        rig.useShortDeadlines(60000);
        QVERIFY(rig.poll(20000));
        QVERIFY(!rig.lastResult);

        QCOMPARE(rig.filed.size(), 2);
        QCOMPARE(rig.filed.at(0).content, FakePop3Server::retrAnswer(server.messages.at(0)));
        QCOMPARE(rig.filed.at(1).content, FakePop3Server::retrAnswer(server.messages.at(1)));
        QCOMPARE(server.commands.mid(server.commands.indexOf("RETR 3")), QList<QByteArray>{"RETR 3"});
        QVERIFY(server.deletedAtQuit.isEmpty());
        QVERIFY(rig.spoolFiles().isEmpty());
        const QByteArray log = rig.env.logText();
        QCOMPARE(logCount(log, "Timeout"), 0);
        QCOMPARE(logCount(log, "Upstream session cut short; the server keeps every message."), 1);
        QVERIFY(!rig.monitor.upstreamText().contains(QStringLiteral("QUIT")));
        QCOMPARE(rig.statusLines, QStringList{QStringLiteral("Finished with email queue.")});
        QVERIFY(rig.upstream.isClosed());
    }

    // Half of message 1, then silence past the reply deadline, then the rest. The late rest must
    // never be read as the answer to a later command: the session ends without RETR 2, DELE or
    // QUIT, nothing is filed or left in the spool, and the next poll fetches both messages whole.
    void stalledDownloadEndsSession() {
        FakePop3Server server;
        server.messages = sampleMessages(2);
        server.fault = FakePop3Server::Fault::StallInRetr;
        server.dropInMessage = 1;
        server.stallMs = 1500;
        RetrievalRig rig;
        serve(rig, server);
        QVERIFY(rig.poll(20000));
        QVERIFY(!rig.lastResult);
        QCOMPARE(server.count("RETR 1"), 1);
        QCOMPARE(server.count("RETR 2"), 0);
        QCOMPARE(server.count("DELE 1") + server.count("DELE 2") + server.count("QUIT"), 0);
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.spoolFiles().isEmpty());
        QCOMPARE(logCount(rig.env.logText(), "Timeout #2 in getUpstream."), 1);

        // The stalled rest goes out to a closed connection; the next poll finds both messages.
        QTest::qWait(server.stallMs);
        server.fault = FakePop3Server::Fault::None;
        QVERIFY(rig.poll(20000));
        QVERIFY(rig.lastResult);
        QCOMPARE(rig.filed.size(), 2);
        QCOMPARE(rig.filed.at(0).content, FakePop3Server::retrAnswer(server.messages.at(0)));
        QCOMPARE(rig.filed.at(1).content, FakePop3Server::retrAnswer(server.messages.at(1)));
        QCOMPARE(server.deletedAtQuit, (QList<int>{1, 2}));
    }

    // A server that refuses every RETR leaves nothing in the spool folder.
    void everyRetrRefused() {
        FakePop3Server server;
        server.messages = sampleMessages(4);
        server.retrRefused = {1, 2, 3, 4};
        RetrievalRig rig;
        serve(rig, server);
        rig.useShortDeadlines(20000);
        QVERIFY(rig.poll(10000));
        QVERIFY(rig.lastResult);
        QCOMPARE(server.count("RETR 4"), 1);
        QCOMPARE(server.count("QUIT"), 1);
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.spoolFiles().isEmpty());
    }

    // Each message is written, synced, renamed into place and its folder synced, and only then
    // deleted on the server. A failing sync keeps the message on the server.
    void durableStepsBeforeDele_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("expected");
        const QStringList stored{"write", "sync file", "rename", "sync folder"};
        QTest::newRow("in order") << QString()
                                  << (stored + QStringList{"DELE 1"} + stored + QStringList{"DELE 2"});
        QTest::newRow("file sync fails")
            << QStringLiteral("sync file") << QStringList{"write", "sync file", "write", "sync file"};
        QTest::newRow("folder sync fails") << QStringLiteral("sync folder") << (stored + stored);
    }

    void durableStepsBeforeDele() {
        QFETCH(QString, failing);
        QFETCH(QStringList, expected);
        FakePop3Server server;
        server.messages = sampleMessages(2);
        RetrievalRig rig;
        serve(rig, server);
        QStringList steps;
        RecordingDisk disk;
        disk.steps = &steps;
        disk.failing = failing;
        rig.upstream.setSpoolDisk(disk);
        connect(&server, &FakePop3Server::commandReceived, this, [&steps](const QByteArray& command) {
            if (command.startsWith("DELE"))
                steps.append(QString::fromLatin1(command));
        });
        QVERIFY(rig.poll());
        QCOMPARE(steps, expected);
        QCOMPARE(server.deletedAtQuit.size(), failing.isEmpty() ? 2 : 0);
    }

    void deleRefused_data() {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("deleCommands");
        QTest::addColumn<int>("filed");
        QTest::newRow("refused once: sent again, then on") << 1 << 2 << 4;
        QTest::newRow("refused three times: connection closed") << 3 << 3 << 2;
    }

    // DELE for message 2 is refused; the messages already spooled are filed either way.
    void deleRefused() {
        QFETCH(int, refusals);
        QFETCH(int, deleCommands);
        QFETCH(int, filed);
        FakePop3Server server;
        server.messages = sampleMessages(4);
        server.deleRefusals.insert(2, refusals);
        RetrievalRig rig;
        serve(rig, server);
        QVERIFY(rig.poll());
        QCOMPARE(server.count("DELE 2"), deleCommands);
        QCOMPARE(rig.filed.size(), filed);
        if (refusals == 3) {
            // The session ends there, without QUIT: the server keeps every message.
            QCOMPARE(server.count("RETR 3"), 0);
            QCOMPARE(server.count("QUIT"), 0);
            QVERIFY(server.deletedAtQuit.isEmpty());
            QVERIFY(!rig.lastResult);
        } else {
            QCOMPARE(server.deletedAtQuit.size(), 4);
        }
    }

    // A server that stops answering: the first reply that times out ends the session; no later
    // command is sent, so no late answer can be taken for its reply. Nothing is lost.
    void silentServer() {
        FakePop3Server server;
        server.messages = sampleMessages(2);
        server.fault = FakePop3Server::Fault::SilentAfterUser;
        RetrievalRig rig;
        serve(rig, server);
        QVERIFY(rig.poll());
        QVERIFY(!rig.lastResult);
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.spoolFiles().isEmpty());
        QCOMPARE(logCount(rig.env.logText(), "Timeout #2 in getUpstream."), 1); // PASS
        QCOMPARE(server.commands, (QList<QByteArray>{"CAPA", "USER user", "PASS secret"}));
        QVERIFY(rig.monitor.upstreamText().contains(QStringLiteral("Timeout #2 in getUpstream.\r\n")));
        QVERIFY(rig.upstream.isClosed());
    }

    // The program ends while a session waits for the server: the session ends at once, without
    // another command, so the server keeps every message and whatever was spooled is kept for the
    // next start; no session starts after.
    void endedWhileWaiting_data() {
        QTest::addColumn<FakePop3Server::Fault>("fault");
        QTest::addColumn<QByteArray>("lastCommand");
        QTest::addColumn<int>("spooled");
        QTest::newRow("silent after USER")
            << FakePop3Server::Fault::SilentAfterUser << QByteArray("PASS secret") << 0;
        QTest::newRow("stalled in message 2")
            << FakePop3Server::Fault::StallInRetr << QByteArray("RETR 2") << 1;
    }

    void endedWhileWaiting() {
        QFETCH(FakePop3Server::Fault, fault);
        QFETCH(QByteArray, lastCommand);
        QFETCH(int, spooled);
        FakePop3Server server;
        server.messages = sampleMessages(3);
        server.fault = fault;
        server.dropInMessage = 2;
        server.stallMs = 600000;
        RetrievalRig rig;
        serve(rig, server);
        // Deadlines far beyond the test's own wait: only the ending can end the session.
        rig.useShortDeadlines(600000);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (server.commands.contains(lastCommand)) {
                watch.stop();
                rig.upstream.endSession();
            }
        });
        watch.start(20);
        QVERIFY(rig.poll(60000));
        QVERIFY(!rig.lastResult);
        QCOMPARE(server.commands.last(), lastCommand);
        QCOMPARE(server.count("QUIT"), 0);
        QVERIFY(server.deletedAtQuit.isEmpty());
        QCOMPARE(rig.filed.size(), spooled);
        QVERIFY(rig.upstream.isClosed());
        QCOMPARE(logCount(rig.env.logText(), "Program ending.\r\n"), 1);

        const qsizetype sent = server.commands.size();
        QVERIFY(rig.poll(10000));
        QCOMPARE(server.commands.size(), sent);
    }

    void garbageReplies() {
        FakePop3Server server;
        server.messages = sampleMessages(3);
        server.fault = FakePop3Server::Fault::Garbage;
        RetrievalRig rig;
        serve(rig, server);
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QVERIFY(rig.filed.isEmpty());
        QCOMPARE(server.count("QUIT"), 1);
        QCOMPARE(server.count("RETR 1"), 0);
    }

    // A refused RETR leaves the message on the server without waiting for a time-out.
    void retrRefused() {
        FakePop3Server server;
        server.messages = sampleMessages(3);
        server.retrRefused = {2};
        RetrievalRig rig;
        serve(rig, server);
        rig.useShortDeadlines(20000);
        QVERIFY(rig.poll(10000));
        QCOMPARE(rig.filed.size(), 2);
        QCOMPARE(server.count("DELE 2"), 0);
        QCOMPARE(server.deletedAtQuit, (QList<int>{1, 3}));
    }

    // A message that cannot be written to disk is never deleted on the server.
    void spoolNotWritable() {
        FakePop3Server server;
        server.messages = sampleMessages(2);
        RetrievalRig rig;
        serve(rig, server);
        // A file where the spool folder should be: nothing can be created in it.
        QDir(rig.env.dir.spoolFolder()).removeRecursively();
        rig.env.writeFile(QStringLiteral("incoming"), "not a folder");
        QVERIFY(rig.poll());
        QVERIFY(rig.filed.isEmpty());
        QCOMPARE(server.count("RETR 1"), 1);
        QCOMPARE(server.count("DELE 1"), 0);
        QCOMPARE(server.count("DELE 2"), 0);
        QCOMPARE(logCount(rig.env.logText(), "Cannot write spool file "), 2);
    }

    // The socket layer's error is logged and shown; the retrieval then runs out without mail.
    void connectionRefused() {
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        RetrievalRig rig;
        rig.useServer(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("user"),
                      QStringLiteral("secret"));
        rig.useShortDeadlines();
        QVERIFY(rig.poll());
        QVERIFY(!rig.lastResult);
        const QByteArray log = rig.env.logText();
        QVERIFY2(log.contains("Upstream_Error\r\n"), log.constData());
        QVERIFY(log.contains("\r\nWinsock Error: "));
        QVERIFY(log.contains("Cannot connect to upstream, timeout.\r\n"));
        QCOMPARE(rig.env.boxes.shown.size(), 1);
        const QString box = rig.env.boxes.shown.at(0).text;
        QVERIFY2(box.contains(QStringLiteral("127.0.0.1, port ") + QString::number(closedPort)),
                 qPrintable(box));
        // 995 is suggested only when 110 was refused.
        QVERIFY(!box.contains(QStringLiteral("995")));
        QVERIFY(rig.upstream.isClosed());
    }

    // A closed 110, as large providers have it: however many polls fail while the user has
    // not closed the box, it stays the only one.
    void refusedPortShowsOneBoxAtATime() {
        RetrievalRig rig;
        rig.useServer(QStringLiteral("127.31.41.59"), 110, QStringLiteral("user"), QStringLiteral("secret"));
        rig.useShortDeadlines();
        rig.env.boxes.holdOkBoxes = true;
        for (int poll = 0; poll < 5; ++poll) {
            QVERIFY(rig.poll());
            QVERIFY(!rig.lastResult);
        }
        QCOMPARE(rig.env.boxes.shown.size(), 1);
        QCOMPARE(rig.env.boxes.openBoxes(), 1);
        const QString box = rig.env.boxes.shown.at(0).text;
        QVERIFY2(box.contains(QStringLiteral("127.31.41.59, port 110")) &&
                     box.contains(QStringLiteral("port 995")),
                 qPrintable(box));
        QCOMPARE(logCount(rig.env.logText(), "Upstream_Error\r\n"), 5);

        // Closed, the box may come back at the next failure, again alone.
        rig.env.boxes.closeHeld();
        QVERIFY(rig.poll());
        QVERIFY(rig.poll());
        QCOMPARE(rig.env.boxes.shown.size(), 2);
        QCOMPARE(rig.env.boxes.mostOpen, 1);
        rig.env.boxes.closeHeld();
    }

    // A server whose queue of waiting connections is full: the kernel drops the program's SYN,
    // and the connection times out. The box says so and names the server and port, one at a time
    // however many polls time out; 995 is not suggested, since nothing refused the port.
    void connectionTimedOutShowsOneBoxAtATime() {
        struct Listener {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ~Listener() { ::close(fd); }
        } full;
        QVERIFY(full.fd >= 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        QVERIFY(::bind(full.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
        QVERIFY(::listen(full.fd, 0) == 0);
        QVERIFY(::getsockname(full.fd, reinterpret_cast<sockaddr*>(&at), &length) == 0);
        const quint16 port = ntohs(at.sin_port);
        // One connection, never accepted, fills the queue.
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(filler.state(), QAbstractSocket::ConnectedState);

        RetrievalRig rig;
        rig.useServer(QStringLiteral("127.0.0.1"), port, QStringLiteral("user"), QStringLiteral("secret"));
        rig.useShortDeadlines();
        rig.env.boxes.holdOkBoxes = true;
        for (int poll = 0; poll < 3; ++poll) {
            QVERIFY(rig.poll());
            QVERIFY(!rig.lastResult);
            QCOMPARE(rig.last.check, CheckReport::Result::Unreachable);
        }
        QCOMPARE(logCount(rig.env.logText(), "Cannot connect to upstream, timeout.\r\n"), 3);
        QCOMPARE(rig.env.boxes.texts(), QStringList{UpstreamPoll::unreachableText(
                                            QStringLiteral("The connection to the POP3 server timed out."),
                                            QStringLiteral("127.0.0.1"), port, false)});
        QVERIFY(
            rig.env.boxes.texts().at(0).contains(QStringLiteral("127.0.0.1, port ") + QString::number(port)));
        QVERIFY(!rig.env.boxes.texts().at(0).contains(QStringLiteral("995")));
        QCOMPARE(rig.env.boxes.openBoxes(), 1);
        rig.env.boxes.closeHeld();
        QVERIFY(rig.upstream.isClosed());
    }

    void emptyServerName() {
        RetrievalRig rig;
        rig.useServer(QString(), 110, QStringLiteral("user"), QStringLiteral("secret"));
        QVERIFY(rig.poll());
        QVERIFY(!rig.lastResult);
        QCOMPARE(rig.env.boxes.texts(),
                 QStringList{QStringLiteral("CONFIG.DAT is corrupted, please uninstall then reinstall.")});
        QCOMPARE(rig.env.boxes.shown.at(0).icon, MessageBoxes::Icon::Critical);
        QCOMPARE(rig.endedAtOnce, 1);
    }

    // A user name with a line break must not smuggle a command into the session.
    void lineBreaksInCredentials() {
        FakePop3Server server;
        server.messages = sampleMessages(1);
        RetrievalRig rig;
        serve(rig, server);
        rig.env.setup.config.userName = QStringLiteral("user\r\nDELE 1");
        QVERIFY(rig.poll());
        QCOMPARE(server.count("DELE 1"), 1); // only the retrieval's own, after the message was spooled
        QVERIFY(server.commands.contains("USER userDELE 1"));
    }

    // Spool files of one retrieval keep distinct names even within one hundredth of a second,
    // and a crash's left-over ".part" file is cleared before the next download.
    void spoolNamesStayUnique() {
        FakePop3Server server;
        server.messages = sampleMessages(3);
        RetrievalRig rig;
        serve(rig, server);
        const QString first = rig.upstream.makeSpoolName();
        rig.env.writeFile(QStringLiteral("incoming/") + first, "left from an earlier run");
        rig.env.writeFile(QStringLiteral("incoming/stale.txt") + SpoolFile::partSuffix(), "half");
        QVERIFY(rig.poll());
        QCOMPARE(rig.filed.size(), 3);
        QCOMPARE(rig.spoolFiles(), QStringList{first});
        QCOMPARE(rig.env.readFile(QStringLiteral("incoming/") + first),
                 QByteArray("left from an earlier run"));
        QStringList names;
        for (const auto& f : rig.filed)
            names.append(QFileInfo(f.path).fileName());
        QCOMPARE(names, (QStringList{QStringLiteral("10_20_200254245_2.txt"),
                                     QStringLiteral("10_20_200254245_3.txt"),
                                     QStringLiteral("10_20_200254245_4.txt")}));
    }

    // With debugMode on, a retrieval that finds mail shows the monitor window.
    void debugModeShowsMonitor_data() {
        QTest::addColumn<qint16>("debugMode");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("shown");
        QTest::newRow("debug, mail") << flagYes << 2 << 1;
        QTest::newRow("debug, no mail") << flagYes << 0 << 0;
        QTest::newRow("no debug, mail") << flagNo << 2 << 0;
    }

    void debugModeShowsMonitor() {
        QFETCH(qint16, debugMode);
        QFETCH(int, messages);
        QFETCH(int, shown);
        FakePop3Server server;
        server.messages = sampleMessages(messages);
        RetrievalRig rig;
        serve(rig, server);
        rig.env.setup.config.debugMode = AppConfig::unpackFlag(debugMode);
        QSignalSpy show(&rig.monitor, &MonitorModel::showRequested);
        QVERIFY(rig.poll());
        QCOMPARE(show.size(), shown);
    }

    // A second call while a retrieval runs starts nothing and leaves the first one alone.
    void secondPollWhileRunning() {
        FakePop3Server server;
        server.messages = sampleMessages(2);
        server.pieceSize = 5;
        RetrievalRig rig;
        serve(rig, server);
        bool firstDone = false;
        UpstreamPoll::Result firstResult;
        [](UpstreamPoll* up, UpstreamPoll::Result* result, bool* done) -> QCoro::Task<> {
            *result = co_await up->pollUpstream();
            *done = true;
        }(&rig.poller, &firstResult, &firstDone);
        QTRY_VERIFY(!rig.upstream.isClosed());
        QVERIFY(rig.poll());
        QVERIFY(!rig.lastResult);
        QVERIFY(rig.last.spooled.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
        QVERIFY(firstResult.inOrder);
        QCOMPARE(firstResult.spooled.size(), 2);
        QCOMPARE(server.count("USER user"), 1);
    }

    // The three ways remembered ids used to delete mail unread. In each, every message the
    // server removes was downloaded and filed first.
    void nothingDeletedUnread_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("a listing repeats an id") << QStringLiteral("repeated id");
        QTest::newRow("QUIT answer lost, id given to a new message") << QStringLiteral("freed id");
        QTest::newRow("QUIT answer lost, then another account") << QStringLiteral("other account");
    }

    void nothingDeletedUnread() {
        QFETCH(QString, scenario);
        FakePop3Server server;
        server.expungeAtQuit = true;
        RetrievalRig rig;
        serve(rig, server);
        QList<QByteArray> removed;
        if (scenario == QStringLiteral("repeated id")) {
            // Message 1 is spooled and kept; then the server lists a second message, of the same
            // size, under its id.
            server.messages = sampleMessages(1);
            server.uidls = {"same"};
            rig.env.setup.more.leaveMailOnServer = true;
            QVERIFY(rig.poll());
            server.messages = sampleMessages(2);
            server.uidls = {"same", "same"};
            rig.env.setup.more.leaveMailOnServer = false;
            QVERIFY(rig.poll());
            QCOMPARE(server.count("RETR 2"), 1);
            removed = server.expunged;
        } else if (scenario == QStringLiteral("freed id")) {
            server.messages = sampleMessages(1);
            server.uidls = {"1"};
            server.quitReply.clear();
            QVERIFY(rig.poll());
            QCOMPARE(server.expunged.size(), 1);
            // The server frees id 1 and gives it to a new message.
            server.messages = {FakePop3Server::sampleMessage(1) + "A longer body.\r\n"};
            server.uidls = {"1"};
            server.quitReply = "+OK Logging out.\r\n";
            QVERIFY(rig.poll());
            removed = server.expunged;
        } else {
            server.messages = sampleMessages(2);
            server.uidls = {"1", "2"};
            server.quitReply.clear();
            QVERIFY(rig.poll());
            removed = server.expunged;
            // Another account, whose messages have the same ids and sizes.
            FakePop3Server other;
            other.expungeAtQuit = true;
            other.messages = {FakePop3Server::sampleMessage(3), FakePop3Server::sampleMessage(4)};
            other.uidls = {"1", "2"};
            QVERIFY(other.listen());
            rig.useServer(QStringLiteral("127.0.0.1"), other.port(), QStringLiteral("another"),
                          QStringLiteral("secret"));
            QVERIFY(rig.poll());
            QCOMPARE(other.count("RETR 1") + other.count("RETR 2"), 2);
            removed += other.expunged;
        }
        QList<QByteArray> filed;
        for (const auto& f : rig.filed)
            filed.append(f.content);
        QVERIFY(!removed.isEmpty());
        for (const QByteArray& message : std::as_const(removed))
            QVERIFY2(filed.contains(FakePop3Server::retrAnswer(message)), "a message was deleted unread");
    }

    // A server that answers DELE but keeps every message: each is filed once, however often
    // it is polled; the later polls download nothing.
    // A server that offers STLS and then refuses it never sees the user name or the password:
    // the session ends there, and the mail waits on the server.
    void offeredStlsRefusedSendsNoLogin() {
        FakePop3Server server;
        server.messages = sampleMessages(2);
        server.refuseOfferedStls = true;
        RetrievalRig rig;
        serve(rig, server);
        QVERIFY(rig.poll());
        QVERIFY(!rig.lastResult);
        QCOMPARE(server.count("STLS"), 1);
        QCOMPARE(server.count("USER user"), 0);
        QVERIFY(std::none_of(server.commands.cbegin(), server.commands.cend(),
                             [](const QByteArray& c) { return c.startsWith("PASS"); }));
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.env.logText().contains("Upstream server offered STLS but refused it."));
    }

    void serverKeepsDeletedMessages() {
        FakePop3Server server;
        server.messages = sampleMessages(5);
        server.uidls = {"a", "b", "c", "d", "e"};
        RetrievalRig rig;
        serve(rig, server);
        for (int poll = 0; poll < 3; ++poll) {
            QVERIFY(rig.poll());
            QVERIFY(rig.lastResult);
        }
        QCOMPARE(rig.filed.size(), 5);
        QCOMPARE(server.count("RETR 1"), 1);
        QCOMPARE(server.count("DELE 1"), 3);
    }

    // Ids are forgotten only when the server no longer lists them at the end of a session whose
    // QUIT it answered: a message that comes back afterwards is new again. When QUIT is refused,
    // nothing is forgotten and the message is not filed twice.
    void idsPrunedOnlyAfterAnsweredQuit_data() {
        QTest::addColumn<QByteArray>("quitReply");
        QTest::addColumn<int>("filed");
        QTest::newRow("QUIT answered: ids pruned") << QByteArray("+OK Logging out.\r\n") << 4;
        QTest::newRow("QUIT answered -ERR: ids kept")
            << QByteArray("-ERR Some deleted messages not removed\r\n") << 3;
    }

    void idsPrunedOnlyAfterAnsweredQuit() {
        QFETCH(QByteArray, quitReply);
        QFETCH(int, filed);
        const QByteArray m1 = FakePop3Server::sampleMessage(1);
        const QByteArray m2 = FakePop3Server::sampleMessage(2);
        const QByteArray m3 = FakePop3Server::sampleMessage(3);
        FakePop3Server server;
        server.messages = {m1, m2};
        server.uidls = {"u1", "u2"};
        RetrievalRig rig;
        serve(rig, server);
        rig.env.setup.more.leaveMailOnServer = true;
        QVERIFY(rig.poll());
        QCOMPARE(rig.filed.size(), 2);
        // Message 1 is gone from the listing; a new one came.
        server.messages = {m2, m3};
        server.uidls = {"u2", "u3"};
        server.quitReply = quitReply;
        QVERIFY(rig.poll());
        QCOMPARE(rig.filed.size(), 3);
        // It comes back.
        server.messages = {m1, m2, m3};
        server.uidls = {"u1", "u2", "u3"};
        server.quitReply = "+OK Logging out.\r\n";
        QVERIFY(rig.poll());
        QCOMPARE(rig.filed.size(), filed);
        QCOMPARE(server.count("DELE 1") + server.count("DELE 2") + server.count("DELE 3"), 0);
    }

    // Message 2 of 3 never ends (no line break before its final dot). Each poll times out on
    // it; the third time it is skipped, the poll connects again and fetches message 3. Message
    // 2 stays on the server, the user is told once, and later polls leave it alone.
    void messageThatNeverEndsIsSkipped() {
        FakePop3Server server;
        server.messages = sampleMessages(3);
        server.uidls = {"u1", "u2", "u3"};
        server.expungeAtQuit = true;
        server.fault = FakePop3Server::Fault::NoFinalLineBreak;
        server.dropInMessage = 2;
        const QByteArray second = server.messages.at(1);
        RetrievalRig rig;
        serve(rig, server);
        for (int poll = 1; poll <= 3; ++poll) {
            QVERIFY(rig.poll(20000));
            QCOMPARE(rig.env.boxes.shown.size(), poll == 3 ? 1 : 0);
        }
        QCOMPARE(rig.filed.size(), 2);
        QCOMPARE(rig.filed.at(0).content, FakePop3Server::retrAnswer(FakePop3Server::sampleMessage(1)));
        QCOMPARE(rig.filed.at(1).content, FakePop3Server::retrAnswer(FakePop3Server::sampleMessage(3)));
        QCOMPARE(server.messages, QList<QByteArray>{second});
        QCOMPARE(rig.env.boxes.texts(), QStringList{UpstreamPoll::skippedText(2, second.size())});
        QVERIFY(rig.env.logText().contains("Message 2 (" + QByteArray::number(second.size()) + " bytes)"));

        const int retrBefore = server.count("RETR 1");
        QVERIFY(rig.poll(20000));
        QVERIFY(rig.lastResult);
        QCOMPARE(server.count("RETR 1"), retrBefore);
        QCOMPARE(rig.env.boxes.shown.size(), 1);
        QCOMPARE(rig.filed.size(), 2);
    }

    // Mail cannot be left on a server without unique ids: nothing is fetched or deleted, and
    // the user is told once. With the setting off such a server is fetched as it always was.
    void leaveOnServerWithoutUidl_data() {
        QTest::addColumn<bool>("leave");
        QTest::newRow("leave mail on the server") << true;
        QTest::newRow("setting off") << false;
    }

    void leaveOnServerWithoutUidl() {
        QFETCH(bool, leave);
        FakePop3Server server;
        server.messages = sampleMessages(2);
        RetrievalRig rig;
        serve(rig, server);
        rig.env.setup.more.leaveMailOnServer = leave;
        QVERIFY(rig.poll());
        QVERIFY(rig.poll());
        if (leave) {
            QCOMPARE(server.count("RETR 1"), 0);
            QVERIFY(server.deletedAtQuit.isEmpty());
            QVERIFY(rig.filed.isEmpty());
            QCOMPARE(rig.env.boxes.texts(), QStringList{UpstreamPoll::leaveRefusedText()});
        } else {
            QCOMPARE(rig.filed.size(), 4); // the server keeps what it was told to delete
            QCOMPARE(server.deletedAtQuit, (QList<int>{1, 2, 1, 2}));
            QVERIFY(rig.env.boxes.shown.isEmpty());
        }
    }

    // Mail left on the server does not count against the maximum of new messages: only the
    // messages the history does not know would be downloaded.
    void mailLeftOnServerOutsideMaximum() {
        FakePop3Server server;
        server.messages = sampleMessages(6);
        for (int n = 1; n <= 6; ++n)
            server.uidls.append("id" + QByteArray::number(n));
        RetrievalRig rig;
        serve(rig, server);
        rig.useServer(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                      QStringLiteral("secret"), 10);
        rig.env.setup.more.leaveMailOnServer = true;
        QVERIFY(rig.poll());
        server.messages = sampleMessages(12);
        for (int n = 7; n <= 12; ++n)
            server.uidls.append("id" + QByteArray::number(n));
        QVERIFY(rig.poll());
        QVERIFY(rig.env.boxes.shown.isEmpty());
        QVERIFY(!rig.env.polling.pollingSuspended);
        QCOMPARE(rig.filed.size(), 12);
    }

    // A batch recorded in the history whose spool files were not yet put in place (a crash, or
    // here a rename that fails) loses nothing: the next session puts the whole ".part" files in
    // place and deletes their messages without downloading them again. A ".part" file the
    // history does not name is a download cut short and is removed.
    void recordedBatchPutInPlaceNextSession() {
        FakePop3Server server;
        server.messages = sampleMessages(2);
        server.uidls = {"u1", "u2"};
        server.expungeAtQuit = true;
        RetrievalRig rig;
        serve(rig, server);
        QStringList steps;
        RecordingDisk disk;
        disk.steps = &steps;
        disk.failing = QStringLiteral("rename");
        rig.upstream.setSpoolDisk(disk);
        QVERIFY(rig.poll());
        QVERIFY(rig.filed.isEmpty());
        QCOMPARE(server.count("DELE 1") + server.count("DELE 2"), 0);
        QCOMPARE(rig.spoolFiles().filter(SpoolFile::partSuffix()).size(), 2);
        rig.env.writeFile(QStringLiteral("incoming/cut.txt") + SpoolFile::partSuffix(), "half a message");

        disk.failing.clear();
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QCOMPARE(server.count("RETR 1") + server.count("RETR 2"), 2);
        QCOMPARE(server.expunged.size(), 2);
        QCOMPARE(rig.spoolFiles().size(), 2); // left for the filing queue, which takes every spool file
        for (const QString& name : rig.spoolFiles()) {
            QVERIFY(name.endsWith(QStringLiteral(".txt")));
            const QByteArray content = rig.env.readFile(QStringLiteral("incoming/") + name);
            QVERIFY(content == FakePop3Server::retrAnswer(server.expunged.at(0)) ||
                    content == FakePop3Server::retrAnswer(server.expunged.at(1)));
        }
    }
};

QTEST_GUILESS_MAIN(TestUpstreamFaults)
#include "tst_upstreamfaults.moc"
