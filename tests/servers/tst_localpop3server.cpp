// The local POP3 server against a raw client, Python's poplib and fetchmail.

#include "servers/modDownstream.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestClient.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>
#include <sys/socket.h>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QByteArray greeting("+OK The Postwarden! mail server is ready.\r\n");

// Stored files as the retrieval writes them: the upstream server's RETR answer.
const QByteArray message1(
    "+OK 70 octets\r\nFrom: a@example.org\r\nSubject: one\r\n\r\nfirst body line\r\nsecond\r\n.\r\n");
const QByteArray message2(
    "+OK 60 octets\r\nFrom: b@example.org\r\n\r\nlone\rCR, ctrl-z \x1a and\nbare LF\r\n..dot\r\n.\r\n");
const QByteArray message3("+OK 40 octets\r\nFrom: c@example.org\r\n\r\nthird\r\n.\r\n");

QString pythonTool(const QString& script) {
    return testDataDir() + QStringLiteral("/servers/") + script;
}

// The message as a client hands it on: status line and "." dropped, stuffing undone.
QByteArray unstuffed(const QByteArray& stored) {
    QByteArray body = stored.mid(stored.indexOf("\r\n") + 2);
    body.chop(3);
    QByteArray out;
    for (const QByteArray& line : body.split('\n')) {
        if (line.isEmpty())
            continue;
        out += line.startsWith("..") ? line.mid(1) : line;
        out += '\n';
    }
    return out;
}
} // namespace

class TestLocalPop3Server final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init();
    void cleanup();
    void answersEachCommand_data();
    void answersEachCommand();
    void authenticates();
    void answersEveryCommandOfAPiece();
    void deletesOnReconnect();
    void deletedMessagesAreGoneUntilRset_data();
    void deletedMessagesAreGoneUntilRset();
    void marksBelongToTheSession_data();
    void marksBelongToTheSession();
    void servesOneClientAtATime();
    void logsOutAnIdleClient();
    void keepsASlowReaderOfALongRetr();
    void uniqueIdsAreStableAndNeverReused();
    void sendsALargeMessageInPieces();
    void refusesAPeerFromAnotherAddress();
    void missingFileAnswersErr();
    void capsAFloodingClient();
    void stopsWaitingForCloseAfterQuit();
    void survivesSocketErrors();
    void pythonPoplibCollects();
    void listSizesAreWhatPoplibReceives();
    void fetchmailCollects();

  private:
    bool login(TestClient& client);
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<MemoryMailbox> mailbox;
    std::unique_ptr<RecordingTrust> trust;
    std::unique_ptr<modDownstream> servers;
    quint16 port = 0;
};

void TestLocalPop3Server::init() {
    env = std::make_unique<TestEnvironment>();
    mailbox = std::make_unique<MemoryMailbox>();
    trust = std::make_unique<RecordingTrust>();
    env->setup.config.userName = QStringLiteral("joe");
    env->setup.config.password = QStringLiteral("s3cret word");
    port = PeerProcess::freePort();
    env->setup.config.pop3LocalPort = QString::number(port);
    env->setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    env->writeFile(QStringLiteral("m1.txt"), message1);
    env->writeFile(QStringLiteral("m2.txt"), message2);
    env->writeFile(QStringLiteral("m3.txt"), message3);
    // The recorded sizes are the store's; the server counts its own from the files.
    mailbox->add(1200, env->path(QStringLiteral("m1.txt")));
    mailbox->add(0, env->path(QStringLiteral("m2.txt")));
    mailbox->add(800, env->path(QStringLiteral("m3.txt")));
    servers =
        std::make_unique<modDownstream>(modDownstream::Parts{env->setup.config, env->log, *mailbox, *trust});
    servers->startDownstreamListen();
    QVERIFY(servers->pop3().isListening());
}

void TestLocalPop3Server::cleanup() {
    servers.reset();
    mailbox.reset();
    trust.reset();
    env.reset();
}

bool TestLocalPop3Server::login(TestClient& client) {
    if (!client.connectTo(port) || client.takeUntil("\r\n") != greeting)
        return false;
    client.send("USER joe\r\n");
    if (client.takeUntil("\r\n") != "+OK please send PASS command\r\n")
        return false;
    client.send("PASS s3cret word\r\n");
    return client.takeUntil("\r\n") == "+OK joe is welcome here\r\n";
}

void TestLocalPop3Server::answersEachCommand_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray err("-ERR\r\n");
    for (const char* c : {"STAT", "LIST", "RETR 1", "DELE 1", "TOP 1 5"})
        QTest::addRow("%s before login", c) << false << QByteArray(c) + "\r\n" << err;
    QTest::newRow("STAT") << true << QByteArray("STAT\r\n") << QByteArray("+OK 3 153\r\n");
    // Sizes as RFC 1939 counts them, from the files: not the stored Size field, not the stored
    // status line, stuffing dot or closing line; a bare LF counts as a line end of two octets.
    QTest::newRow("LIST") << true << QByteArray("LIST\r\n")
                          << QByteArray("+OK 3 153\r\n1 62\r\n2 61\r\n3 30\r\n.\r\n");
    QTest::newRow("LIST n") << true << QByteArray("LIST 3\r\n") << QByteArray("+OK 3 30\r\n");
    QTest::newRow("LIST beyond the messages") << true << QByteArray("LIST 4\r\n") << err;
    QTest::newRow("RETR replays the stored bytes") << true << QByteArray("RETR 2\r\n") << message2;
    QTest::newRow("TOP with a line count")
        << true << QByteArray("TOP 1 5\r\n")
        << QByteArray("+OK\r\nFrom: a@example.org\r\nSubject: one\r\n\r\nfirst body line\r\nsecond\r\n.\r\n");
    QTest::newRow("TOP with one line")
        << true << QByteArray("TOP 1 1\r\n")
        << QByteArray("+OK\r\nFrom: a@example.org\r\nSubject: one\r\n\r\nfirst body line\r\n.\r\n");
    QTest::newRow("TOP without line count")
        << true << QByteArray("TOP 3\r\n") << QByteArray("+OK\r\nFrom: c@example.org\r\n\r\nthird\r\n.\r\n");
    QTest::newRow("DELE") << true << QByteArray("DELE 3\r\n") << QByteArray("+OK\r\n");
    QTest::newRow("RETR beyond the messages") << true << QByteArray("RETR 4\r\n") << err;
    QTest::newRow("RETR 0") << true << QByteArray("RETR 0\r\n") << err;
    QTest::newRow("RETR without number") << true << QByteArray("RETR\r\n") << err;
    QTest::newRow("TOP beyond the messages: no +OK") << true << QByteArray("TOP 9 1\r\n") << err;
    QTest::newRow("DELE beyond the messages") << true << QByteArray("DELE 4\r\n") << err;
    QTest::newRow("RSET") << true << QByteArray("RSET\r\n") << QByteArray("+OK\r\n");
    QTest::newRow("UIDL") << true << QByteArray("UIDL\r\n")
                          << QByteArray("+OK\r\n1 1-m1.txt\r\n2 2-m2.txt\r\n3 3-m3.txt\r\n.\r\n");
    QTest::newRow("UIDL n") << true << QByteArray("UIDL 2\r\n") << QByteArray("+OK 2 2-m2.txt\r\n");
    QTest::newRow("UIDL beyond the messages") << true << QByteArray("UIDL 4\r\n") << err;
    QTest::newRow("UIDL before login") << false << QByteArray("UIDL\r\n") << err;
    const QByteArray capa("+OK Capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n");
    QTest::newRow("CAPA") << true << QByteArray("CAPA\r\n") << capa;
    QTest::newRow("CAPA before login") << false << QByteArray("CAPA\r\n") << capa;
    QTest::newRow("NOOP") << true << QByteArray("NOOP\r\n") << QByteArray("+OK\r\n");
    QTest::newRow("NOOP before login") << false << QByteArray("NOOP\r\n") << err;
    QTest::newRow("lower case") << true << QByteArray("stat\r\n") << QByteArray("+OK 3 153\r\n");
    QTest::newRow("mixed case") << true << QByteArray("ReTr 3\r\n") << message3;
    QTest::newRow("number with trailing junk") << true << QByteArray("RETR 1abc\r\n") << err;
    QTest::newRow("DELE with trailing junk") << true << QByteArray("DELE 1x\r\n") << err;
    QTest::newRow("keyword run on") << true << QByteArray("STATUS\r\n") << err;
    QTest::newRow("empty line") << true << QByteArray("\r\n") << err;
}

void TestLocalPop3Server::answersEachCommand() {
    QFETCH(bool, loggedIn);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    TestClient client;
    if (loggedIn) {
        QVERIFY(login(client));
    } else {
        QVERIFY(client.connectTo(port));
        QCOMPARE(client.takeUntil("\r\n"), greeting);
    }
    client.send(command);
    QCOMPARE(client.takeAtLeast(answer.size()), answer);
}

void TestLocalPop3Server::authenticates() {
    TestClient client;
    QVERIFY(client.connectTo(port));
    QCOMPARE(client.takeUntil("\r\n"), greeting);
    client.send("user joe\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK please send PASS command\r\n"));
    client.send("PASS wrong\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    client.send("USER Joe\r\n");
    client.takeUntil("\r\n");
    client.send("PASS s3cret word\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    // A failed try leaves the connection usable.
    client.send("USER joe\r\n");
    client.takeUntil("\r\n");
    client.send("PASS s3cret word\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK joe is welcome here\r\n"));
    client.send("STAT\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK 3 153\r\n"));
    // USER starts over.
    client.send("USER joe\r\n");
    client.takeUntil("\r\n");
    client.send("STAT\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    QVERIFY(!env->logText().contains("s3cret"));
}

void TestLocalPop3Server::answersEveryCommandOfAPiece() {
    TestClient client;
    QVERIFY(client.connectTo(port));
    QCOMPARE(client.takeUntil("\r\n"), greeting);
    QByteArray shown;
    connect(servers.get(), &modDownstream::clientCommand, this, [&](const QByteArray& t) { shown += t; });
    // A RETR in the middle: what follows it waits until the message has gone out.
    client.send("USER joe\r\npass s3cret word\r\nSTAT\r\nRETR 1\r\nLIST 3\r\nQUIT\r\n");
    QCOMPARE(client.takeUntil("signing off.\r\n"),
             "+OK please send PASS command\r\n+OK joe is welcome here\r\n+OK 3 153\r\n" + message1 +
                 "+OK 3 30\r\n+OK joe VurodAdaz POP3 server signing off.\r\n");
    QVERIFY(client.waitClosed());
    QVERIFY(shown.contains("PASS **PRIVATE**"));
    QVERIFY(!shown.contains("s3cret"));
}

void TestLocalPop3Server::deletesOnReconnect() {
    {
        TestClient client;
        QVERIFY(login(client));
        client.send("DELE 1\r\n");
        QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK\r\n"));
        client.send("QUIT\r\n");
        QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK joe VurodAdaz POP3 server signing off.\r\n"));
        QVERIFY(client.waitClosed());
    }
    QVERIFY(!QFile::exists(env->path(QStringLiteral("m1.txt"))));
    TestClient again;
    QVERIFY(login(again));
    again.send("STAT\r\n");
    QCOMPARE(again.takeUntil("\r\n"), QByteArray("+OK 2 91\r\n"));
    again.send("RETR 1\r\n");
    QCOMPARE(again.takeUntil("\r\n.\r\n"), message2);
}

void TestLocalPop3Server::deletedMessagesAreGoneUntilRset_data() {
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray err("-ERR\r\n");
    // RFC 1939 5: after DELE 1 the message is not counted and cannot be referred to.
    QTest::newRow("STAT") << QByteArray("STAT\r\n") << QByteArray("+OK 2 91\r\n");
    QTest::newRow("LIST") << QByteArray("LIST\r\n") << QByteArray("+OK 2 91\r\n2 61\r\n3 30\r\n.\r\n");
    QTest::newRow("LIST n") << QByteArray("LIST 1\r\n") << err;
    QTest::newRow("LIST of another") << QByteArray("LIST 2\r\n") << QByteArray("+OK 2 61\r\n");
    QTest::newRow("RETR") << QByteArray("RETR 1\r\n") << err;
    QTest::newRow("RETR of another keeps its number") << QByteArray("RETR 3\r\n") << message3;
    QTest::newRow("TOP") << QByteArray("TOP 1 0\r\n") << err;
    QTest::newRow("DELE again") << QByteArray("DELE 1\r\n") << err;
    QTest::newRow("UIDL n") << QByteArray("UIDL 1\r\n") << err;
    QTest::newRow("UIDL") << QByteArray("UIDL\r\n") << QByteArray("+OK\r\n2 2-m2.txt\r\n3 3-m3.txt\r\n.\r\n");
    QTest::newRow("NOOP") << QByteArray("NOOP\r\n") << QByteArray("+OK\r\n");
    QTest::newRow("RSET, STAT") << QByteArray("RSET\r\nSTAT\r\n") << QByteArray("+OK\r\n+OK 3 153\r\n");
    QTest::newRow("RSET, LIST n") << QByteArray("RSET\r\nLIST 1\r\n") << QByteArray("+OK\r\n+OK 1 62\r\n");
    QTest::newRow("RSET, RETR") << QByteArray("RSET\r\nRETR 1\r\n") << "+OK\r\n" + message1;
    QTest::newRow("RSET, TOP") << QByteArray("RSET\r\nTOP 1 0\r\n")
                               << QByteArray(
                                      "+OK\r\n+OK\r\nFrom: a@example.org\r\nSubject: one\r\n\r\n.\r\n");
    QTest::newRow("RSET, DELE") << QByteArray("RSET\r\nDELE 1\r\nSTAT\r\n")
                                << QByteArray("+OK\r\n+OK\r\n+OK 2 91\r\n");
}

void TestLocalPop3Server::deletedMessagesAreGoneUntilRset() {
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, answer);
    TestClient client;
    QVERIFY(login(client));
    client.send("DELE 1\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK\r\n"));
    client.send(commands);
    QCOMPARE(client.takeAtLeast(answer.size()), answer);
    // Nothing more follows.
    client.send("NOOP\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK\r\n"));
}

void TestLocalPop3Server::marksBelongToTheSession_data() {
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("left");
    QTest::newRow("DELE, QUIT") << QByteArray("DELE 1\r\nDELE 3\r\n") << "quit" << 1;
    QTest::newRow("DELE, RSET, QUIT") << QByteArray("DELE 1\r\nDELE 3\r\nRSET\r\n") << "quit" << 3;
    QTest::newRow("RSET, then DELE again") << QByteArray("DELE 1\r\nRSET\r\nDELE 3\r\n") << "quit" << 2;
    QTest::newRow("DELE, dropped connection") << QByteArray("DELE 1\r\n") << "drop" << 3;
    QTest::newRow("DELE, connection reset") << QByteArray("DELE 1\r\n") << "reset" << 3;
    QTest::newRow("DELE, idle time-out") << QByteArray("DELE 1\r\n") << "idle" << 3;
}

void TestLocalPop3Server::marksBelongToTheSession() {
    QFETCH(QByteArray, commands);
    QFETCH(QString, ending);
    QFETCH(int, left);
    servers->pop3().setIdleTimeout(300);
    {
        TestClient client;
        QVERIFY(login(client));
        client.send(commands);
        QCOMPARE(client.takeUntil("+OK\r\n", 5000).count("+OK\r\n"), commands.count("\r\n"));
        if (ending == QLatin1String("quit")) {
            client.send("QUIT\r\n");
            QVERIFY(client.takeUntil("\r\n").startsWith("+OK joe VurodAdaz"));
        } else if (ending == QLatin1String("reset")) {
            const linger hard{1, 0};
            ::setsockopt(static_cast<int>(client.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard);
            client.socket().abort();
        } else if (ending == QLatin1String("drop")) {
            client.socket().disconnectFromHost();
        }
        QVERIFY(client.waitClosed());
    }
    QTRY_VERIFY(!servers->pop3().inSession());
    // The next session sees what the first one left.
    TestClient again;
    QVERIFY(login(again));
    again.send("STAT\r\n");
    QVERIFY(again.takeUntil("\r\n").startsWith("+OK " + QByteArray::number(left) + ' '));
    QCOMPARE(mailbox->entries.size(), left);
}

void TestLocalPop3Server::servesOneClientAtATime() {
    TestClient first;
    QVERIFY(login(first));
    QVERIFY(!servers->isDownstreamClosed());
    // RFC 2449: a second client learns why, and is closed.
    TestClient second;
    QVERIFY(second.connectTo(port));
    QCOMPARE(second.takeUntil("\r\n"),
             QByteArray("-ERR [IN-USE] Another session is open, try again later.\r\n"));
    QVERIFY(second.waitClosed());
    // The first session goes on undisturbed, also when the timer restarts the listeners.
    servers->startDownstreamListen();
    QVERIFY(servers->pop3().isListening());
    first.send("STAT\r\n");
    QCOMPARE(first.takeUntil("\r\n"), QByteArray("+OK 3 153\r\n"));
    // A client that comes back at once after QUIT, before the old connection has closed on
    // its side, is served.
    first.send("QUIT\r\n");
    first.takeUntil("\r\n");
    QElapsedTimer sinceQuit;
    sinceQuit.start();
    TestClient third;
    QVERIFY(third.connectTo(port));
    QVERIFY(sinceQuit.elapsed() < 1000);
    QCOMPARE(third.takeUntil("\r\n"), greeting);
    // And so is one that comes back after a dropped connection.
    third.socket().abort();
    TestClient fourth;
    QTRY_VERIFY(!servers->pop3().inSession());
    QVERIFY(login(fourth));
}

void TestLocalPop3Server::logsOutAnIdleClient() {
    servers->pop3().setIdleTimeout(300);
    TestClient idle;
    QVERIFY(login(idle));
    QVERIFY(idle.waitClosed(3000));
    TestClient next;
    QVERIFY(login(next));
    // A client that keeps talking is not idle.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(100);
        next.send("STAT\r\n");
        QCOMPARE(next.takeUntil("\r\n"), QByteArray("+OK 3 153\r\n"));
    }
}

void TestLocalPop3Server::keepsASlowReaderOfALongRetr() {
    // A client still reading a long RETR is not idle, however long the message takes: each
    // piece it takes restarts the timer. The client here reads slowly for several idle
    // periods, while the server still has most of the message to send.
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!PeerProcess::hasTool(python) && !PeerProcess::inCI())
        QSKIP("needs /usr/bin/python3");
    const int idle = 1500;
    servers->pop3().setIdleTimeout(idle);
    QByteArray big("+OK long\r\nSubject: long\r\n\r\n");
    const QByteArray block = QByteArray(8190, 'x') + "\r\n";
    while (big.size() < 48 * 1024 * 1024)
        big += block;
    big += ".\r\n";
    env->writeFile(QStringLiteral("long.txt"), big);
    mailbox->entries.clear();
    mailbox->add(big.size(), env->path(QStringLiteral("long.txt")));
    const auto run = PeerProcess::run(python,
                                      {pythonTool(QStringLiteral("pop3_slow_reader.py")),
                                       QString::number(port), QStringLiteral("joe"),
                                       QStringLiteral("s3cret word"), QString::number(3 * idle / 1000.0)},
                                      120000);
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out.trimmed(), QByteArray::number(big.size()) + " complete");
}

void TestLocalPop3Server::uniqueIdsAreStableAndNeverReused() {
    auto uidls = [this](bool deleteFirst) {
        TestClient client;
        if (!login(client))
            return QList<QByteArray>();
        client.send("UIDL\r\n");
        QList<QByteArray> lines = client.takeUntil("\r\n.\r\n").split('\n');
        QList<QByteArray> ids;
        for (const QByteArray& line : lines.mid(1, lines.size() - 3))
            ids.append(line.trimmed().split(' ').value(1));
        client.send(deleteFirst ? "DELE 1\r\nQUIT\r\n" : "QUIT\r\n");
        client.waitClosed();
        return ids;
    };
    const QList<QByteArray> first = uidls(true);
    QCOMPARE(first.size(), 3);
    for (const QByteArray& id : first) {
        QVERIFY(!id.isEmpty() && id.size() <= 70);
        for (const char c : id)
            QVERIFY(c >= 0x21 && c <= 0x7e);
    }
    QTRY_VERIFY(!servers->pop3().inSession());
    // A new message under the name of the one just deleted is a new message to the client.
    env->writeFile(QStringLiteral("m1.txt"), message1);
    mailbox->add(70, env->path(QStringLiteral("m1.txt")));
    const QList<QByteArray> second = uidls(false);
    QCOMPARE(second.mid(0, 2), first.mid(1));
    QVERIFY(!first.contains(second.at(2)));
}

void TestLocalPop3Server::sendsALargeMessageInPieces() {
    // Several times the send window, with lines of every length.
    QByteArray big("+OK big\r\nSubject: big\r\n\r\n");
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QByteArray(i % 997, char('a' + i % 26)) + "\r\n";
    big += ".\r\n";
    env->writeFile(QStringLiteral("big.txt"), big);
    mailbox->add(big.size(), env->path(QStringLiteral("big.txt")));
    // Its status line and closing line are not counted.
    const qint64 bigTotal = 153 + big.size() - 9 - 3;
    TestClient client;
    QVERIFY(login(client));
    client.send("RETR 4\r\nSTAT\r\n");
    const QByteArray got = client.takeUntil("\r\n.\r\n+OK 4 " + QByteArray::number(bigTotal) + "\r\n", 20000);
    QCOMPARE(got.size(), big.size() + 6 + QByteArray::number(bigTotal).size() + 2);
    QVERIFY(got.startsWith(big));
}

void TestLocalPop3Server::refusesAPeerFromAnotherAddress() {
    // Another loopback address than the one listened on is not the user's client's.
    TestClient stranger;
    QVERIFY(stranger.socket().bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(stranger.connectTo(port));
    QVERIFY(stranger.waitClosed());
    QCOMPARE(stranger.pending(), QByteArray());
    QVERIFY(env->logText().contains("Hack attempt code 1 - local/remote 127.0.0.1/127.0.0.2\r\n"));
    TestClient local;
    QVERIFY(login(local));
}

void TestLocalPop3Server::missingFileAnswersErr() {
    TestClient client;
    QVERIFY(login(client));
    // Gone after the connection's purge, so the record is still there.
    QFile::remove(env->path(QStringLiteral("m2.txt")));
    client.send("RETR 2\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    client.send("TOP 2 1\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    // It keeps its number but has no scan line.
    client.send("LIST\r\n");
    QCOMPARE(client.takeUntil("\r\n.\r\n"), QByteArray("+OK 3 92\r\n1 62\r\n3 30\r\n.\r\n"));
    client.send("RETR 3\r\n");
    QCOMPARE(client.takeUntil("\r\n.\r\n"), message3);
}

void TestLocalPop3Server::capsAFloodingClient() {
    TestClient client;
    QVERIFY(login(client));
    client.send(QByteArray(64 * 1024, 'A'));
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    QVERIFY(client.waitClosed());
    QTRY_VERIFY(!servers->pop3().inSession());
    TestClient next;
    QVERIFY(login(next));
}

void TestLocalPop3Server::stopsWaitingForCloseAfterQuit() {
    servers->pop3().setQuitCloseWait(300);
    TestClient client;
    QVERIFY(login(client));
    client.send("QUIT\r\n");
    client.takeUntil("\r\n");
    // The client never closes; the server does, and listens on.
    QVERIFY(client.waitClosed());
    QVERIFY(servers->pop3().isListening());
}

void TestLocalPop3Server::survivesSocketErrors() {
    TestClient client;
    QVERIFY(login(client));
    // A client that resets its connection.
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(client.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                 sizeof hard);
    client.socket().abort();
    QTRY_VERIFY(!servers->pop3().inSession());
    QVERIFY(servers->pop3().isListening());
    TestClient second;
    QVERIFY(login(second));
}

void TestLocalPop3Server::pythonPoplibCollects() {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!PeerProcess::hasTool(python) && !PeerProcess::inCI())
        QSKIP("needs /usr/bin/python3");
    QTemporaryDir out;
    auto run =
        PeerProcess::run(python, {pythonTool(QStringLiteral("pop3_collect.py")), QStringLiteral("127.0.0.1"),
                                  QString::number(port), QStringLiteral("joe"), QStringLiteral("s3cret word"),
                                  out.path(), QStringLiteral("--dele")});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("STAT 3 153\n"));
    const QList<QByteArray> stored{message1, message2, message3};
    for (int n = 1; n <= 3; ++n) {
        QFile got(out.filePath(QStringLiteral("%1.eml").arg(n)));
        QVERIFY(got.open(QIODevice::ReadOnly));
        // poplib ends a line at LF and drops the CR before it; a lone CR stays.
        QByteArray expected = unstuffed(stored.at(n - 1));
        expected.replace("\r\n", "\n").replace("\n", "\r\n");
        QCOMPARE(got.readAll(), expected);
    }
    QTRY_COMPARE(mailbox->entries.size(), 0);
}

void TestLocalPop3Server::listSizesAreWhatPoplibReceives() {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!PeerProcess::hasTool(python) && !PeerProcess::inCI())
        QSKIP("needs /usr/bin/python3");
    // Lines that begin with a dot (stuffed in the file), a line of a single dot, a line end of
    // a bare LF and a file cut short without its closing line.
    env->writeFile(QStringLiteral("dots.txt"), "+OK 99 octets\r\nSubject: dots\r\n\r\n..\r\n...two\r\n"
                                               "..leading\r\n.x\r\nbare\nend\r\n.\r\n");
    mailbox->add(0, env->path(QStringLiteral("dots.txt")));
    env->writeFile(QStringLiteral("cut.txt"), "+OK\r\nSubject: cut\r\n\r\nno end");
    mailbox->add(0, env->path(QStringLiteral("cut.txt")));
    auto run = PeerProcess::run(python, {pythonTool(QStringLiteral("pop3_sizes.py")),
                                         QStringLiteral("127.0.0.1"), QString::number(port),
                                         QStringLiteral("joe"), QStringLiteral("s3cret word")});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 6);
    qint64 sum = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        QCOMPARE(fields.size(), 3);
        QVERIFY2(fields.at(1) == fields.at(2), line.constData());
        sum += fields.at(1).toLongLong();
    }
    QCOMPARE(lines.at(0).trimmed(), "STAT 5 " + QByteArray::number(sum));
}

void TestLocalPop3Server::fetchmailCollects() {
    if (!PeerProcess::hasTool(QStringLiteral("fetchmail")) && !PeerProcess::inCI())
        QSKIP("needs fetchmail");
    QTemporaryDir home;
    const QString rc = home.filePath(QStringLiteral("fetchmailrc"));
    const QString outDir = home.filePath(QStringLiteral("out"));
    QDir().mkpath(outDir);
    {
        QFile f(rc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("poll 127.0.0.1 protocol pop3 port %1 user \"joe\" password \"s3cret word\" "
                               "nokeep sslproto '' mda \"/bin/sh -c 'cat > %2/$$.eml'\"\n")
                    .arg(port)
                    .arg(outDir)
                    .toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("FETCHMAILHOME"), home.path());
    qputenv("HOME", home.path().toUtf8());
    qputenv("FETCHMAILHOME", home.path().toUtf8());
    auto run = PeerProcess::run(QStringLiteral("fetchmail"),
                                {QStringLiteral("-f"), rc, QStringLiteral("--nodetach"),
                                 QStringLiteral("--nosyslog"), QStringLiteral("-v"),
                                 QStringLiteral("--fetchsizelimit"), QStringLiteral("0")});
    QVERIFY2(run.finished && run.exitCode == 0, (run.out + run.err).constData());
    const QStringList got = QDir(outDir).entryList(QDir::Files);
    QCOMPARE(got.size(), 3);
    QList<QByteArray> contents;
    for (const QString& name : got) {
        QFile f(outDir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        contents.append(f.readAll());
    }
    // fetchmail adds its Received header and hands lines on with LF alone.
    for (const QByteArray& stored : {message1, message3}) {
        const QByteArray body = unstuffed(stored).replace("\r\n", "\n");
        bool found = false;
        for (const QByteArray& c : contents)
            found = found || c.endsWith(body);
        QVERIFY2(found, (body + "\n-----\n" + contents.join("\n=====\n")).constData());
    }
    QTRY_COMPARE(mailbox->entries.size(), 0);
}

QTEST_GUILESS_MAIN(TestLocalPop3Server)
#include "tst_localpop3server.moc"
