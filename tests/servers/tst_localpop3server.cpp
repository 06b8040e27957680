// The local POP3 server against a raw client, Python's poplib and fetchmail.

#include "servers/modDownstream.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestClient.h"
#include "support/TestEnvironment.h"

#include <QDir>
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
    void answersOnlyTheFirstOfTwoCommands();
    void deletesOnReconnect();
    void servesOneClientAtATime();
    void missingFileAnswersErr();
    void capsAFloodingClient();
    void stopsWaitingForCloseAfterQuit();
    void survivesSocketErrors();
    void pythonPoplibCollects();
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
    QTest::newRow("STAT") << true << QByteArray("STAT\r\n") << QByteArray("+OK 3 2000\r\n");
    QTest::newRow("LIST skips empty sizes, keeps numbers")
        << true << QByteArray("LIST\r\n") << QByteArray("+OK 3 2000\r\n1 1200\r\n3 800\r\n.\r\n");
    QTest::newRow("LIST n") << true << QByteArray("LIST 3\r\n") << QByteArray("+OK 3 800\r\n");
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
    QTest::newRow("UIDL") << true << QByteArray("UIDL\r\n") << err;
    QTest::newRow("CAPA") << true << QByteArray("CAPA\r\n") << err;
    QTest::newRow("NOOP") << true << QByteArray("NOOP\r\n") << err;
    QTest::newRow("lower case") << true << QByteArray("stat\r\n") << err;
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
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    client.send("USER joe\r\n");
    client.takeUntil("\r\n");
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
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK 3 2000\r\n"));
    // USER starts over.
    client.send("USER joe\r\n");
    client.takeUntil("\r\n");
    client.send("STAT\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    QVERIFY(!env->logText().contains("s3cret"));
}

void TestLocalPop3Server::answersOnlyTheFirstOfTwoCommands() {
    TestClient client;
    QVERIFY(login(client));
    QByteArray shown;
    connect(servers.get(), &modDownstream::clientCommand, this, [&](const QByteArray& t) { shown += t; });
    client.send("STAT\r\nLIST\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK 3 2000\r\n"));
    client.send("RSET\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK\r\n"));
    client.send("USER joe\r\nPASS s3cret word\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK please send PASS command\r\n"));
    QVERIFY(shown.contains("PASS **PRIVATE**"));
    QVERIFY(!shown.contains("s3cret"));
}

void TestLocalPop3Server::deletesOnReconnect() {
    {
        TestClient client;
        QVERIFY(login(client));
        client.send("DELE 1\r\n");
        QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK\r\n"));
        client.send("STAT\r\n");
        QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK 3 2000\r\n"));
        client.send("QUIT\r\n");
        QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK joe VurodAdaz POP3 server signing off.\r\n"));
        client.socket().disconnectFromHost();
        QVERIFY(client.waitClosed());
    }
    QTRY_VERIFY(servers->pop3().isListening());
    QVERIFY(!QFile::exists(env->path(QStringLiteral("m1.txt"))));
    TestClient again;
    QVERIFY(login(again));
    again.send("STAT\r\n");
    QCOMPARE(again.takeUntil("\r\n"), QByteArray("+OK 2 800\r\n"));
    again.send("RETR 1\r\n");
    QCOMPARE(again.takeUntil("\r\n.\r\n"), message2);
}

void TestLocalPop3Server::servesOneClientAtATime() {
    TestClient first;
    QVERIFY(login(first));
    QVERIFY(!servers->isDownstreamClosed());
    TestClient second;
    QVERIFY(!second.connectTo(port));
    first.send("QUIT\r\n");
    first.takeUntil("\r\n");
    first.socket().disconnectFromHost();
    QTRY_VERIFY(servers->pop3().isListening());
    TestClient third;
    QVERIFY(login(third));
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
    client.send("RETR 3\r\n");
    QCOMPARE(client.takeUntil("\r\n.\r\n"), message3);
}

void TestLocalPop3Server::capsAFloodingClient() {
    TestClient client;
    QVERIFY(login(client));
    client.send(QByteArray(64 * 1024, 'A'));
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("-ERR\r\n"));
    QVERIFY(client.waitClosed());
    QTRY_VERIFY(servers->pop3().isListening());
    TestClient next;
    QVERIFY(login(next));
}

void TestLocalPop3Server::stopsWaitingForCloseAfterQuit() {
    servers->pop3().setQuitCloseWait(300);
    TestClient client;
    QVERIFY(login(client));
    client.send("QUIT\r\n");
    client.takeUntil("\r\n");
    // The client never closes; the server does, and listens again.
    QVERIFY(client.waitClosed());
    QTRY_VERIFY(servers->pop3().isListening());
}

void TestLocalPop3Server::survivesSocketErrors() {
    TestClient client;
    QVERIFY(login(client));
    // A client that resets its connection.
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(client.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                 sizeof hard);
    client.socket().abort();
    QTRY_VERIFY(servers->pop3().isListening());

    // Any other error the socket layer reports is logged and costs only that connection.
    TestClient second;
    QVERIFY(login(second));
    Q_EMIT servers->pop3().socket().errorOccurred(10053, QStringLiteral("Software caused connection abort"));
    QVERIFY(second.waitClosed());
    QVERIFY(servers->pop3().isListening());
    QVERIFY(env->logText().contains(
        "Downstream_Error\r\nSoftware caused connection abort\r\nWinsock Error: 10053\r\n"));
    TestClient third;
    QVERIFY(login(third));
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
    QCOMPARE(run.out, QByteArray("STAT 3 2000\n"));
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
        f.write(
            QStringLiteral(
                "poll 127.0.0.1 protocol pop3 port %1 auth password user \"joe\" password \"s3cret word\" "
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
