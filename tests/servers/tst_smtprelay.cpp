// The SMTP relay between swaks and an aiosmtpd server.

#include "servers/RelayCredentials.h"
#include "servers/modDownstream.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestClient.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QTest>
#include <sys/socket.h>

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
    void servesClientsInARowAndAtOnce();
    void trustsOnlyWhatTheServerAccepted();
    void refusesAPeerFromAnotherAddress();
    void encryptsTheUpstreamSide_data();
    void encryptsTheUpstreamSide();
    void logsInForAClientThatDoesNot_data();
    void logsInForAClientThatDoesNot();
    void passesTheClientsOwnLogin();
    void noLoginInTheClearToAnotherMachine_data();
    void noLoginInTheClearToAnotherMachine();

  private:
    PeerProcess::Outcome swaks(quint16 port, const QString& to, const QString& dataFile);
    QByteArray received(int n) const;
    // Replaces the plain sink with one that requires a login after TLS, and the relay with one
    // that logs in with `credentials`.
    bool startLoginSink(SmtpRelay::Security security, const QStringList& without,
                        RelayCredentials& credentials);
    QStringList logins() const;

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
    for (const QString& tool :
         {QStringLiteral("swaks"), QStringLiteral("msmtp"), QStringLiteral("/usr/bin/python3")}) {
        if (!PeerProcess::hasTool(tool)) {
            if (PeerProcess::inCI())
                QFAIL(qPrintable(tool + QStringLiteral(" is missing")));
            QSKIP("needs swaks, msmtp and python3-aiosmtpd");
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
    // The client's QUIT made the relay idle; it listened throughout.
    QVERIFY(servers->relay().isListening());
    QTRY_VERIFY(servers->relayIdle());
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
    // A client that resets its connection.
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(client.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                 sizeof hard);
    client.socket().abort();
    QTRY_COMPARE(servers->relay().sessionCount(), 0);
    QVERIFY(servers->relayIdle());
    QVERIFY(servers->relay().isListening());
    auto delivered = swaks(relayPort, QStringLiteral("ann@example.org"), message);
    QVERIFY2(delivered.exitCode == 0, delivered.out.constData());
}

void TestSmtpRelay::bothListenersStartWhenIdle() {
    // While a relay connection is in progress, restarting the listeners leaves it alone, and
    // the relay goes on listening.
    TestClient client;
    QVERIFY(client.connectTo(relayPort));
    QVERIFY(client.takeUntil("\r\n").startsWith("220 "));
    servers->startDownstreamListen();
    QVERIFY(servers->pop3().isListening());
    QVERIFY(servers->relay().isListening());
    client.send("HELO test\r\n");
    QVERIFY(client.takeUntil("\r\n").contains("250"));
    client.send("QUIT\r\n");
    QVERIFY(client.takeUntil("\r\n").startsWith("221"));
    QVERIFY(client.waitClosed(10000));
    QTRY_VERIFY_WITH_TIMEOUT(servers->relay().isListening(), 10000);
}

void TestSmtpRelay::servesClientsInARowAndAtOnce() {
    // Python's smtplib: ten messages in a row, each on a connection opened right after the
    // last one's QUIT; then as many sessions at once as the relay takes, and one more, which
    // is told to come back later and closed, never refused.
    const int inARow = 10;
    const int atOnce = SmtpRelay::maxSessions;
    auto run =
        PeerProcess::run(QStringLiteral("/usr/bin/python3"),
                         {testDataDir() + QStringLiteral("/servers/smtp_clients.py"),
                          QString::number(relayPort), QString::number(inARow), QString::number(atOnce)},
                         120000);
    QVERIFY2(run.finished && run.exitCode == 0, (run.out + run.err).constData());
    QCOMPARE(run.out, "extra: 421 4.3.2 Too many sessions, try again later | closed\nsent " +
                          QByteArray::number(inARow + atOnce) + "\n");
    // Every message arrived, and every recipient of every session is trusted.
    QTRY_COMPARE(QDir(sinkDir->path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size(),
                 inARow + atOnce);
    QStringList expected;
    for (int i = 0; i < inARow; ++i)
        expected << QStringLiteral("<row%1@example.org>").arg(i);
    for (int i = 0; i < atOnce; ++i)
        expected << QStringLiteral("<once%1@example.org>").arg(i);
    QStringList trusted = trust->added;
    trusted.sort();
    expected.sort();
    QCOMPARE(trusted, expected);
    QTRY_COMPARE(servers->relay().sessionCount(), 0);
    QVERIFY(servers->relayIdle());
    QVERIFY(servers->relay().isListening());
}

void TestSmtpRelay::trustsOnlyWhatTheServerAccepted() {
    // Pipelined (RFC 2920) as one piece: MAIL, three RCPT of which aiosmtpd refuses one, and
    // DATA; then a body whose lines look like commands.
    TestClient client;
    QVERIFY(client.connectTo(relayPort));
    QVERIFY(client.takeUntil("\r\n").startsWith("220 "));
    client.send("EHLO me\r\n");
    QVERIFY(client.takeUntil("250 HELP\r\n").startsWith("250-"));
    client.send(
        "MAIL FROM:<me@example.net>\r\nRCPT TO:<ann@example.org>\r\nRCPT TO:<nobody@refused.example>\r\n"
        "RCPT TO:<bob@example.org>\r\nDATA\r\n");
    const QByteArray replies = client.takeUntil("354 End data with <CR><LF>.<CR><LF>\r\n");
    QCOMPARE(replies.count("\r\n250 "), 2);
    QVERIFY(replies.startsWith("250 "));
    QVERIFY(replies.contains("\r\n550 5.1.1 No such user here\r\n"));
    const QByteArray body("Subject: t\r\n\r\nRCPT TO:<spammer@evil.example>\r\nQUIT\r\nMAIL FROM:<x@y>\r\n"
                          "..\r\n.x\r\nend\r\n");
    client.send(body);
    // The body arrives in its own pieces.
    QTest::qWait(50);
    client.send("RCPT TO:<spammer2@evil.example>\r\n");
    QTest::qWait(50);
    QVERIFY(!servers->relayIdle());
    client.send(".\r\n");
    QVERIFY(client.takeUntil("\r\n").startsWith("250 "));
    client.send("QUIT\r\n");
    QVERIFY(client.takeUntil("\r\n").startsWith("221"));
    QVERIFY(servers->relayIdle());
    QCOMPARE(trust->added,
             (QStringList{QStringLiteral("<ann@example.org>"), QStringLiteral("<bob@example.org>")}));
    // The server got the body as sent (stuffing undone by the server itself).
    QTRY_VERIFY(!received(1).isEmpty());
    QCOMPARE(received(1),
             QByteArray("Subject: t\r\n\r\nRCPT TO:<spammer@evil.example>\r\nQUIT\r\nMAIL FROM:<x@y>\r\n"
                        ".\r\nx\r\nend\r\nRCPT TO:<spammer2@evil.example>\r\n"));
}

void TestSmtpRelay::refusesAPeerFromAnotherAddress() {
    TestClient stranger;
    QVERIFY(stranger.socket().bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(stranger.connectTo(relayPort));
    QVERIFY(stranger.waitClosed());
    QCOMPARE(stranger.pending(), QByteArray());
    QVERIFY(env->logText().contains("Hack attempt code 2 - local/remote 127.0.0.1/127.0.0.2\r\n"));
    QVERIFY(servers->relayIdle());
    QVERIFY(servers->relay().isUpstreamClosed());
    auto delivered = swaks(relayPort, QStringLiteral("ann@example.org"), message);
    QVERIFY2(delivered.exitCode == 0, delivered.out.constData());
}

namespace {
// A certificate authority made for the test, and server certificates: one it signed for
// 127.0.0.1, one it signed for another name, and one that signed itself.
struct TestCertificates {
    QTemporaryDir dir;
    bool ok = false;
    QString path(const QString& name) const { return dir.filePath(name); }

    static bool openssl(const QStringList& arguments) {
        const auto run = PeerProcess::run(QStringLiteral("openssl"), arguments, 30000);
        if (!run.finished || run.exitCode != 0)
            qWarning() << "openssl" << arguments << run.err;
        return run.finished && run.exitCode == 0;
    }
    bool signedFor(const QString& name, const QString& altName) {
        const QString ext = path(name + QStringLiteral(".ext"));
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(("subjectAltName=" + altName + "\n").toLatin1());
        f.close();
        return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                        path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                        path(name + QStringLiteral(".csr")), QStringLiteral("-subj"),
                        QStringLiteral("/CN=server")}) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        path(name + QStringLiteral(".csr")), QStringLiteral("-CA"),
                        path(QStringLiteral("ca.crt")), QStringLiteral("-CAkey"),
                        path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext,
                        QStringLiteral("-out"), path(name + QStringLiteral(".crt"))});
    }
    TestCertificates() {
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        ok = openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                     QStringList{QStringLiteral("-keyout"), path(QStringLiteral("ca.key")),
                                 QStringLiteral("-out"), path(QStringLiteral("ca.crt")),
                                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=Postwarden Test CA")}) &&
             signedFor(QStringLiteral("good"), QStringLiteral("IP:127.0.0.1")) &&
             signedFor(QStringLiteral("wrong"), QStringLiteral("DNS:wrong.example")) &&
             openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                     QStringList{QStringLiteral("-keyout"), path(QStringLiteral("self.key")),
                                 QStringLiteral("-out"), path(QStringLiteral("self.crt")),
                                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                 QStringLiteral("subjectAltName=IP:127.0.0.1")});
    }
};
} // namespace

void TestSmtpRelay::encryptsTheUpstreamSide_data() {
    QTest::addColumn<SmtpRelay::Security>("security");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("accepted");
    using S = SmtpRelay::Security;
    QTest::newRow("465, valid") << S::ImplicitTls << "good" << true;
    QTest::newRow("587, valid") << S::StartTls << "good" << true;
    QTest::newRow("465, wrong host name") << S::ImplicitTls << "wrong" << false;
    QTest::newRow("587, wrong host name") << S::StartTls << "wrong" << false;
    QTest::newRow("465, self-signed") << S::ImplicitTls << "self" << false;
    QTest::newRow("587, self-signed") << S::StartTls << "self" << false;
}

void TestSmtpRelay::encryptsTheUpstreamSide() {
    QFETCH(SmtpRelay::Security, security);
    QFETCH(QString, certificate);
    QFETCH(bool, accepted);
    QCOMPARE(SmtpRelay::securityForPort(465), SmtpRelay::Security::ImplicitTls);
    QCOMPARE(SmtpRelay::securityForPort(587), SmtpRelay::Security::StartTls);
    QCOMPARE(SmtpRelay::securityForPort(25), SmtpRelay::Security::Plain);
    static TestCertificates certificates;
    QVERIFY(certificates.ok);
    // The plain sink of init() makes way for a TLS one on its own port.
    sink.reset();
    sinkPort = PeerProcess::freePort();
    env->setup.config.smtpUpstreamPort = QString::number(sinkPort);
    sink = std::make_unique<PeerProcess>();
    QVERIFY(sink->start(QStringLiteral("/usr/bin/python3"),
                        {testDataDir() + QStringLiteral("/servers/smtp_sink.py"), QString::number(sinkPort),
                         sinkDir->path(),
                         security == SmtpRelay::Security::ImplicitTls ? QStringLiteral("--implicit")
                                                                      : QStringLiteral("--starttls"),
                         certificates.path(certificate + QStringLiteral(".crt")),
                         certificates.path(certificate + QStringLiteral(".key"))},
                        "ready"));
    servers->relay().setSecurityOverride(security);
    servers->relay().addCaCertificates(
        QSslCertificate::fromPath(certificates.path(QStringLiteral("ca.crt"))));
    QStringList refusals;
    connect(&servers->relay(), &SmtpRelay::certificateRefused, this,
            [&](const QString& r) { refusals << r; });

    TestClient client;
    QVERIFY(client.connectTo(relayPort));
    const QByteArray greeting = client.takeUntil("\r\n", 10000);
    if (!accepted) {
        QVERIFY2(greeting.startsWith("421 "), greeting.constData());
        QVERIFY(client.waitClosed());
        QCOMPARE(refusals.size(), 1);
        QVERIFY(env->logText().contains("smtpUpstream_Error\r\nThe SMTP server's certificate was refused: "));
        QVERIFY(received(1).isEmpty());
        return;
    }
    // The server's own greeting, as it sent it.
    QVERIFY2(greeting.startsWith("220 ") && greeting.contains("Python SMTP"), greeting.constData());
    client.send("EHLO me\r\n");
    const QByteArray ehlo = client.takeUntil("250 HELP\r\n");
    // The relay already did STARTTLS: it is not offered again.
    QVERIFY(!ehlo.contains("STARTTLS"));
    client.send(
        "MAIL FROM:<me@example.net>\r\nRCPT TO:<ann@example.org>\r\nRCPT TO:<nobody@refused.example>\r\n"
        "RCPT TO:<bob@example.org>\r\nDATA\r\n");
    QVERIFY(client.takeUntil("354 End data with <CR><LF>.<CR><LF>\r\n").contains("550 5.1.1"));
    const QByteArray body("Subject: tls\r\n\r\n\xe9t\xe9\r\n..dot\r\nRCPT TO:<spammer@evil.example>\r\n");
    client.send(body + ".\r\nQUIT\r\n");
    QVERIFY(client.takeUntil("221 Bye\r\n").contains("250 "));
    QTRY_VERIFY(!received(1).isEmpty());
    QCOMPARE(received(1),
             QByteArray("Subject: tls\r\n\r\n\xe9t\xe9\r\n.dot\r\nRCPT TO:<spammer@evil.example>\r\n"));
    QCOMPARE(trust->added,
             (QStringList{QStringLiteral("<ann@example.org>"), QStringLiteral("<bob@example.org>")}));
    QVERIFY(env->logText().contains("smtpUpstream: encrypted with TLSv1."));
}

namespace {
// What the relay is given to log in with.
class GivenCredentials final : public RelayCredentials {
  public:
    Login login;
    int asked = 0;
    QCoro::Task<Login> relayLogin() override {
        ++asked;
        co_return login;
    }
};

const QString sinkUser = QStringLiteral("ann@example.net");
const QString sinkPassword = QStringLiteral("right password");
const QString sinkToken = QStringLiteral("ya29.access-token");
} // namespace

bool TestSmtpRelay::startLoginSink(SmtpRelay::Security security, const QStringList& without,
                                   RelayCredentials& credentials) {
    static TestCertificates certificates;
    if (!certificates.ok)
        return false;
    sink.reset();
    servers.reset();
    sinkPort = PeerProcess::freePort();
    env->setup.config.smtpUpstreamPort = QString::number(sinkPort);
    QStringList arguments{testDataDir() + QStringLiteral("/servers/smtp_sink.py"),
                          QString::number(sinkPort),
                          sinkDir->path(),
                          security == SmtpRelay::Security::ImplicitTls ? QStringLiteral("--implicit")
                                                                       : QStringLiteral("--starttls"),
                          certificates.path(QStringLiteral("good.crt")),
                          certificates.path(QStringLiteral("good.key")),
                          QStringLiteral("--auth"),
                          sinkUser,
                          sinkPassword,
                          sinkToken};
    for (const QString& mechanism : without)
        arguments << QStringLiteral("--without") << mechanism;
    sink = std::make_unique<PeerProcess>();
    if (!sink->start(QStringLiteral("/usr/bin/python3"), arguments, "ready"))
        return false;
    servers = std::make_unique<modDownstream>(
        modDownstream::Parts{env->setup.config, env->log, *mailbox, *trust, &credentials});
    servers->relay().setSecurityOverride(security);
    servers->relay().addCaCertificates(
        QSslCertificate::fromPath(certificates.path(QStringLiteral("ca.crt"))));
    servers->startDownstreamListen();
    return servers->relay().isListening();
}

QStringList TestSmtpRelay::logins() const {
    QFile f(sinkDir->filePath(QStringLiteral("logins")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestSmtpRelay::logsInForAClientThatDoesNot_data() {
    using S = SmtpRelay::Security;
    using K = RelayCredentials::Login::Kind;
    QTest::addColumn<S>("security");
    QTest::addColumn<QString>("client");
    QTest::addColumn<K>("kind");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QStringList>("without");
    // The mechanism the server saw the relay log in with; empty: the login was refused.
    QTest::addColumn<QString>("mechanism");
    QTest::newRow("587, msmtp, password")
        << S::StartTls << "msmtp" << K::Password << sinkPassword << QStringList{} << "PLAIN";
    QTest::newRow("465, smtplib, password")
        << S::ImplicitTls << "smtplib" << K::Password << sinkPassword << QStringList{} << "PLAIN";
    QTest::newRow("587, smtplib, no PLAIN offered")
        << S::StartTls << "smtplib" << K::Password << sinkPassword << QStringList{"PLAIN"} << "LOGIN";
    QTest::newRow("587, smtplib, token")
        << S::StartTls << "smtplib" << K::AccessToken << sinkToken << QStringList{} << "XOAUTH2";
    QTest::newRow("465, msmtp, token")
        << S::ImplicitTls << "msmtp" << K::AccessToken << sinkToken << QStringList{} << "XOAUTH2";
    QTest::newRow("465, smtplib, token, no XOAUTH2 offered")
        << S::ImplicitTls << "smtplib" << K::AccessToken << sinkToken << QStringList{"XOAUTH2"}
        << "OAUTHBEARER";
    QTest::newRow("587, msmtp, wrong password")
        << S::StartTls << "msmtp" << K::Password << "wrong" << QStringList{} << "";
    QTest::newRow("465, smtplib, expired token")
        << S::ImplicitTls << "smtplib" << K::AccessToken << "expired" << QStringList{} << "";
}

void TestSmtpRelay::logsInForAClientThatDoesNot() {
    QFETCH(SmtpRelay::Security, security);
    QFETCH(QString, client);
    QFETCH(RelayCredentials::Login::Kind, kind);
    QFETCH(QString, secret);
    QFETCH(QStringList, without);
    QFETCH(QString, mechanism);
    GivenCredentials credentials;
    credentials.login = {kind, sinkUser, secret};
    QVERIFY(startLoginSink(security, without, credentials));

    PeerProcess::Outcome sent;
    const QByteArray text(
        "From: me@example.net\r\nTo: bob@example.org\r\nSubject: relay login\r\n\r\nbody\r\n");
    if (client == QLatin1String("msmtp")) {
        // As a mail client set up with "Authentication: none" sends.
        env->writeFile(QStringLiteral("msmtprc"), QStringLiteral("account default\nhost 127.0.0.1\nport %1\n"
                                                                 "from me@example.net\nauth off\ntls off\n")
                                                      .arg(relayPort)
                                                      .toLatin1());
        QFile::setPermissions(env->path(QStringLiteral("msmtprc")), QFile::ReadOwner | QFile::WriteOwner);
        sent = PeerProcess::run(
            QStringLiteral("msmtp"),
            {QStringLiteral("-C"), env->path(QStringLiteral("msmtprc")), QStringLiteral("bob@example.org")},
            60000, text);
    } else {
        sent = PeerProcess::run(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import smtplib, sys\n"
                            "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as s:\n"
                            "    s.sendmail('me@example.net', ['bob@example.org'], "
                            "sys.stdin.buffer.read())\n"),
             QString::number(relayPort)},
            60000, text);
    }
    QVERIFY(sent.finished);
    QCOMPARE(credentials.asked, 1);
    const QString log = QString::fromLatin1(env->logText());
    // No secret reaches the log.
    QVERIFY(!log.contains(sinkPassword) && !log.contains(sinkToken));
    if (mechanism.isEmpty()) {
        // The client hears the server's own refusal of its MAIL, and nothing arrives.
        QVERIFY2(sent.exitCode != 0, sent.out + sent.err);
        QVERIFY2(log.contains(QStringLiteral("smtpUpstream: the SMTP server refused the login with ")),
                 qPrintable(log));
        QVERIFY(logins().isEmpty());
        QVERIFY(received(1).isEmpty());
        return;
    }
    QVERIFY2(sent.exitCode == 0, sent.out + sent.err);
    QTRY_VERIFY(!received(1).isEmpty());
    // msmtp adds a Date and a Message-ID; the rest arrives as sent.
    QVERIFY(received(1).endsWith(text));
    QCOMPARE(logins(), QStringList{mechanism + QLatin1Char(' ') + sinkUser});
    QVERIFY2(log.contains(QStringLiteral("smtpUpstream: logged in with ") + mechanism), qPrintable(log));
    QCOMPARE(trust->added, QStringList{QStringLiteral("<bob@example.org>")});
}

void TestSmtpRelay::passesTheClientsOwnLogin() {
    // The relay's own password is wrong: had it logged in instead of the client, nothing would arrive.
    GivenCredentials credentials;
    credentials.login = {RelayCredentials::Login::Kind::Password, sinkUser, QStringLiteral("stale")};
    QVERIFY(startLoginSink(SmtpRelay::Security::StartTls, {}, credentials));
    const auto sent = PeerProcess::run(
        QStringLiteral("swaks"),
        {QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
         QString::number(relayPort), QStringLiteral("--from"), QStringLiteral("me@example.net"),
         QStringLiteral("--to"), QStringLiteral("bob@example.org"), QStringLiteral("--auth"),
         QStringLiteral("LOGIN"), QStringLiteral("--auth-user"), sinkUser, QStringLiteral("--auth-password"),
         sinkPassword, QStringLiteral("--data"), message, QStringLiteral("--timeout"), QStringLiteral("20")},
        60000);
    QVERIFY2(sent.exitCode == 0, sent.out.constData());
    QTRY_VERIFY(!received(1).isEmpty());
    QCOMPARE(logins(), QStringList{QStringLiteral("LOGIN ") + sinkUser});
    QCOMPARE(credentials.asked, 0);
    const QByteArray log = env->logText();
    QVERIFY(!log.contains("smtpUpstream: logged in") && !log.contains("refused the login"));
}

void TestSmtpRelay::noLoginInTheClearToAnotherMachine_data() {
    QTest::addColumn<bool>("otherMachine");
    QTest::newRow("loopback: logs in") << false;
    QTest::newRow("another machine: no login") << true;
}

// A server that asks for a login without TLS. On loopback the relay logs in for the client; at
// an address of another machine (one of this machine's that is not loopback, where a recorder
// keeps every byte the relay sends) no login crosses, and the client hears the server's refusal.
void TestSmtpRelay::noLoginInTheClearToAnotherMachine() {
    QFETCH(bool, otherMachine);
    QString address = QStringLiteral("127.0.0.1");
    if (otherMachine) {
        address.clear();
        for (const QHostAddress& candidate : QNetworkInterface::allAddresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol && !candidate.isLoopback())
                address = candidate.toString();
        }
        QVERIFY2(!address.isEmpty(), "the machine has no address that is not loopback");
    }
    sink.reset();
    servers.reset();
    sinkPort = PeerProcess::freePort();
    sink = std::make_unique<PeerProcess>();
    QVERIFY(sink->start(QStringLiteral("/usr/bin/python3"),
                        {testDataDir() + QStringLiteral("/servers/smtp_sink.py"), QString::number(sinkPort),
                         sinkDir->path(), QStringLiteral("--auth"), sinkUser, sinkPassword, sinkToken},
                        "ready"));
    const QString wire = env->path(QStringLiteral("sent.bin"));
    const quint16 recorderPort = PeerProcess::freePort();
    PeerProcess recorder;
    QVERIFY(recorder.start(QStringLiteral("/usr/bin/python3"),
                           {testDataDir() + QStringLiteral("/servers/tcp_recorder.py"), address,
                            QString::number(recorderPort), QString::number(sinkPort), wire},
                           "ready"));
    GivenCredentials credentials;
    credentials.login = {RelayCredentials::Login::Kind::Password, sinkUser, sinkPassword};
    env->setup.config.smtpServer = address;
    env->setup.config.smtpUpstreamPort = QString::number(recorderPort);
    servers = std::make_unique<modDownstream>(
        modDownstream::Parts{env->setup.config, env->log, *mailbox, *trust, &credentials});
    servers->startDownstreamListen();
    QVERIFY(servers->relay().isListening());

    const auto sent = PeerProcess::run(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import smtplib, sys\n"
                        "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as s:\n"
                        "    s.sendmail('me@example.net', ['bob@example.org'], b'Subject: "
                        "clear\\r\\n\\r\\nbody\\r\\n')\n"),
         QString::number(relayPort)},
        60000);
    QVERIFY(sent.finished);
    QFile file(wire);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.toUpper().contains("MAIL FROM:<ME@EXAMPLE.NET>"), bytes.constData());
    const QByteArray log = env->logText();
    if (!otherMachine) {
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
        QVERIFY(bytes.contains("AUTH PLAIN"));
        QCOMPARE(logins(), QStringList{QStringLiteral("PLAIN ") + sinkUser});
        QTRY_VERIFY(!received(1).isEmpty());
        return;
    }
    QVERIFY2(sent.exitCode != 0 && sent.err.contains("530"), sent.err.constData());
    QVERIFY2(!bytes.toUpper().contains("AUTH"), bytes.constData());
    const QByteArray plain = '\0' + sinkUser.toUtf8() + '\0' + sinkPassword.toUtf8();
    for (const QByteArray& secret :
         {sinkPassword.toUtf8(), plain.toBase64(), sinkPassword.toUtf8().toBase64()})
        QVERIFY(!bytes.contains(secret));
    QVERIFY2(log.contains("smtpUpstream: the connection is not encrypted; Postwarden does not log in to the "
                          "SMTP server for the mail client.\r\n"),
             log.constData());
    QCOMPARE(credentials.asked, 0);
    QVERIFY(logins().isEmpty());
    QVERIFY(received(1).isEmpty());
    QVERIFY(trust->added.isEmpty());
}

QTEST_GUILESS_MAIN(TestSmtpRelay)
#include "tst_smtprelay.moc"
