// The SMTP relay between swaks and an aiosmtpd server.

#include "servers/modDownstream.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestClient.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

class TestSmtpRelay final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void relaysUnchangedAndTrustsRecipients();
    void honoursTheAutoTrustSetting();
    void monitorHidesTheMessage();
    void unreachableServerGets421();
    void survivesClientErrors();
    void bothListenersStartWhenIdle();

  private:
    PeerProcess::Outcome swaks(quint16 port, const QString& to, const QString& dataFile);
    QByteArray received(int n) const;

    QString message;
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<MemoryMailbox> mailbox;
    std::unique_ptr<RecordingTrust> trust;
    std::unique_ptr<modDownstream> servers;
    std::unique_ptr<PeerProcess> sink;
    std::unique_ptr<QTemporaryDir> sinkDir;
    quint16 relayPort = 0;
    quint16 sinkPort = 0;
};

void TestSmtpRelay::initTestCase() {
    for (const QString& tool : {QStringLiteral("swaks"), QStringLiteral("/usr/bin/python3")}) {
        if (!PeerProcess::hasTool(tool)) {
            if (PeerProcess::inCI())
                QFAIL(qPrintable(tool + QStringLiteral(" is missing")));
            QSKIP("needs swaks and python3-aiosmtpd");
        }
    }
}

void TestSmtpRelay::init() {
    env = std::make_unique<TestEnvironment>();
    mailbox = std::make_unique<MemoryMailbox>();
    trust = std::make_unique<RecordingTrust>();
    sinkDir = std::make_unique<QTemporaryDir>();
    sinkPort = PeerProcess::freePort();
    sink = std::make_unique<PeerProcess>();
    QVERIFY(sink->start(
        QStringLiteral("/usr/bin/python3"),
        {testDataDir() + QStringLiteral("/servers/smtp_sink.py"), QString::number(sinkPort), sinkDir->path()},
        "ready"));
    relayPort = PeerProcess::freePort();
    auto& config = env->setup.config;
    config.smtpServer = QStringLiteral("127.0.0.1");
    config.smtpUpstreamPort = QString::number(sinkPort);
    config.smtpLocalPort = QString::number(relayPort);
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    servers = std::make_unique<modDownstream>(modDownstream::Parts{config, env->log, *mailbox, *trust});
    servers->startDownstreamListen();
    QVERIFY(servers->relay().isListening());

    // A message with lines that need stuffing, a long header and 8-bit bytes.
    QByteArray text = corpusFile(QStringLiteral("ham/00004.eml"));
    QVERIFY(!text.isEmpty());
    text += "\n.leading dot\n..two dots\n.\n\xe9t\xe9 caf\xe9\n";
    message = env->path(QStringLiteral("message.eml"));
    env->writeFile(QStringLiteral("message.eml"), text);
}

void TestSmtpRelay::cleanup() {
    servers.reset();
    sink.reset();
    sinkDir.reset();
    mailbox.reset();
    trust.reset();
    env.reset();
}

PeerProcess::Outcome TestSmtpRelay::swaks(quint16 port, const QString& to, const QString& dataFile) {
    return PeerProcess::run(QStringLiteral("swaks"),
                            {QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("--port"), QString::number(port), QStringLiteral("--from"),
                             QStringLiteral("me@example.net"), QStringLiteral("--to"), to,
                             QStringLiteral("--data"), dataFile, QStringLiteral("--timeout"),
                             QStringLiteral("20")},
                            60000);
}

QByteArray TestSmtpRelay::received(int n) const {
    QFile f(sinkDir->filePath(QStringLiteral("%1.eml").arg(n)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestSmtpRelay::relaysUnchangedAndTrustsRecipients() {
    auto direct = swaks(sinkPort, QStringLiteral("x@example.org"), message);
    QVERIFY2(direct.exitCode == 0, direct.out.constData());
    auto relayed = swaks(relayPort, QStringLiteral("ann@example.org,Bob@Example.ORG"), message);
    QVERIFY2(relayed.exitCode == 0, relayed.out.constData());
    QVERIFY(!received(1).isEmpty());
    QCOMPARE(received(2), received(1));
    QVERIFY(received(2).contains("\r\n.leading dot\r\n..two dots\r\n.\r\n\xe9t\xe9"));
    QCOMPARE(trust->added,
             (QStringList{QStringLiteral("<ann@example.org>"), QStringLiteral("<Bob@Example.ORG>")}));
    // The client's QUIT made the relay idle; the server's close brings the listener back.
    QTRY_VERIFY_WITH_TIMEOUT(servers->relay().isListening(), 10000);
    QVERIFY(servers->relayIdle());
    auto again = swaks(relayPort, QStringLiteral("carl@example.org"), message);
    QVERIFY2(again.exitCode == 0, again.out.constData());
    QCOMPARE(received(3), received(1));
    QCOMPARE(trust->added.size(), 3);
}

void TestSmtpRelay::honoursTheAutoTrustSetting() {
    env->setup.config.autoTrustRecipients = false;
    auto relayed = swaks(relayPort, QStringLiteral("ann@example.org"), message);
    QVERIFY2(relayed.exitCode == 0, relayed.out.constData());
    QCOMPARE(received(1).isEmpty(), false);
    QVERIFY(trust->added.isEmpty());
}

void TestSmtpRelay::monitorHidesTheMessage() {
    QByteArray shown;
    connect(servers.get(), &modDownstream::relayText, this, [&](const QByteArray& t) { shown += t; });
    auto relayed = swaks(relayPort, QStringLiteral("ann@example.org,bob@example.org"), message);
    QVERIFY2(relayed.exitCode == 0, relayed.out.constData());
    QVERIFY(shown.contains("MAIL FROM:<me@example.net>"));
    QVERIFY(shown.contains("RCPT TO:<ann@example.org>"));
    QVERIFY(!shown.contains("RCPT TO:<bob@example.org>"));
    QVERIFY(!shown.contains("leading dot"));
    QVERIFY(!shown.contains("DATA"));
}

void TestSmtpRelay::unreachableServerGets421() {
    env->setup.config.smtpUpstreamPort = QString::number(PeerProcess::freePort());
    auto refused = swaks(relayPort, QStringLiteral("ann@example.org"), message);
    QVERIFY(refused.exitCode != 0);
    QVERIFY2(refused.out.contains("<** 421 "), refused.out.constData());
    QVERIFY(env->logText().contains("smtpUpstream_Error\r\n"));
    QVERIFY(env->logText().contains("\r\nWinsock Error: "));
    // Still running, idle and listening: the next message goes through.
    QVERIFY(servers->relay().isListening());
    QVERIFY(servers->relayIdle());
    env->setup.config.smtpUpstreamPort = QString::number(sinkPort);
    auto delivered = swaks(relayPort, QStringLiteral("ann@example.org"), message);
    QVERIFY2(delivered.exitCode == 0, delivered.out.constData());
    QVERIFY(!received(1).isEmpty());
}

void TestSmtpRelay::survivesClientErrors() {
    TestClient client;
    QVERIFY(client.connectTo(relayPort));
    QVERIFY(client.takeUntil("\r\n").startsWith("220 "));
    QVERIFY(!servers->relayIdle());
    Q_EMIT servers->relay().downstream().errorOccurred(10054, QStringLiteral("Connection reset by peer"));
    QVERIFY(client.waitClosed());
    QVERIFY(env->logText().contains(
        "smtpDownstream_Error\r\nConnection reset by peer\r\nWinsock Error: 10054\r\n"));
    QVERIFY(servers->relay().isListening());
    QVERIFY(servers->relayIdle());
    auto delivered = swaks(relayPort, QStringLiteral("ann@example.org"), message);
    QVERIFY2(delivered.exitCode == 0, delivered.out.constData());
}

void TestSmtpRelay::bothListenersStartWhenIdle() {
    // While a relay connection is in progress, restarting the listeners leaves it alone.
    TestClient client;
    QVERIFY(client.connectTo(relayPort));
    QVERIFY(client.takeUntil("\r\n").startsWith("220 "));
    servers->startDownstreamListen();
    QVERIFY(servers->pop3().isListening());
    client.send("HELO test\r\n");
    QVERIFY(client.takeUntil("\r\n").contains("250"));
    client.send("QUIT\r\n");
    QVERIFY(client.takeUntil("\r\n").startsWith("221"));
    QVERIFY(client.waitClosed(10000));
    QTRY_VERIFY_WITH_TIMEOUT(servers->relay().isListening(), 10000);
}

QTEST_GUILESS_MAIN(TestSmtpRelay)
#include "tst_smtprelay.moc"
