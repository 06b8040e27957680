// Connections from another machine: a network namespace joined to this one by a veth pair,
// with private addresses used only on that link. Needs root (CI runs the tests as root).

#include "servers/modDownstream.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestClient.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTest>
#include <unistd.h>

using namespace postwarden;
using namespace postwarden::test;

namespace {
// The other machine: its own namespace, linked to this one by a veth pair.
class ForeignMachine final {
  public:
    ForeignMachine() {
        const qint64 pid = QCoreApplication::applicationPid();
        m_namespace = QStringLiteral("pwns%1").arg(pid);
        m_hostLink = QStringLiteral("pwh%1").arg(pid % 10000000);
        m_peerLink = QStringLiteral("pwp%1").arg(pid % 10000000);
        const int net = static_cast<int>(pid % 250) + 1;
        hostAddress = QStringLiteral("10.231.%1.1").arg(net);
        peerAddress = QStringLiteral("10.231.%1.2").arg(net);
    }
    ~ForeignMachine() {
        // Deleting the namespace takes both ends of the veth pair with it.
        if (m_up)
            ip({QStringLiteral("netns"), QStringLiteral("del"), m_namespace});
    }

    bool bringUp() {
        m_up = ip({QStringLiteral("netns"), QStringLiteral("add"), m_namespace});
        return m_up &&
               ip({QStringLiteral("link"), QStringLiteral("add"), m_hostLink, QStringLiteral("type"),
                   QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_peerLink}) &&
               ip({QStringLiteral("link"), QStringLiteral("set"), m_peerLink, QStringLiteral("netns"),
                   m_namespace}) &&
               ip({QStringLiteral("addr"), QStringLiteral("add"), hostAddress + QStringLiteral("/30"),
                   QStringLiteral("dev"), m_hostLink}) &&
               ip({QStringLiteral("link"), QStringLiteral("set"), m_hostLink, QStringLiteral("up")}) &&
               inside({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                       peerAddress + QStringLiteral("/30"), QStringLiteral("dev"), m_peerLink}) &&
               inside({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), m_peerLink,
                       QStringLiteral("up")});
    }

    // Connects from the other machine and returns what the server sent before it closed.
    PeerProcess::Outcome connectAndRead(quint16 port) {
        const QString script =
            QStringLiteral("import socket,sys\n"
                           "s = socket.create_connection((sys.argv[1], int(sys.argv[2])), 10)\n"
                           "s.settimeout(10)\n"
                           "data = b''\n"
                           "while True:\n"
                           "    part = s.recv(4096)\n"
                           "    if not part: break\n"
                           "    data += part\n"
                           "sys.stdout.write('received %d' % len(data))\n");
        return PeerProcess::run(QStringLiteral("ip"),
                                {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace,
                                 QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script,
                                 hostAddress, QString::number(port)},
                                30000);
    }

    QString hostAddress;
    QString peerAddress;

  private:
    static bool ip(const QStringList& arguments) {
        const auto run = PeerProcess::run(QStringLiteral("ip"), arguments, 15000);
        if (!run.finished || run.exitCode != 0)
            qWarning() << "ip" << arguments << run.err;
        return run.finished && run.exitCode == 0;
    }
    bool inside(const QStringList& command) {
        return ip(QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_namespace} + command);
    }

    QString m_namespace;
    QString m_hostLink;
    QString m_peerLink;
    bool m_up = false;
};
} // namespace

class TestForeignPeer final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void pop3RefusesAnotherMachine();
    void relayRefusesAnotherMachine();

  private:
    std::unique_ptr<ForeignMachine> machine;
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<MemoryMailbox> mailbox;
    std::unique_ptr<RecordingTrust> trust;
    std::unique_ptr<modDownstream> servers;
};

void TestForeignPeer::initTestCase() {
    const bool able = ::geteuid() == 0 && PeerProcess::hasTool(QStringLiteral("ip")) &&
                      PeerProcess::hasTool(QStringLiteral("/usr/bin/python3"));
    if (!able) {
        if (PeerProcess::inCI())
            QFAIL("needs root, ip and /usr/bin/python3");
        QSKIP("needs root, ip and /usr/bin/python3");
    }
    machine = std::make_unique<ForeignMachine>();
    QVERIFY(machine->bringUp());
}

void TestForeignPeer::cleanupTestCase() {
    machine.reset();
}

void TestForeignPeer::init() {
    env = std::make_unique<TestEnvironment>();
    mailbox = std::make_unique<MemoryMailbox>();
    trust = std::make_unique<RecordingTrust>();
    auto& config = env->setup.config;
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.smtpServer = QStringLiteral("127.0.0.1");
    config.smtpUpstreamPort = QString::number(PeerProcess::freePort());
    servers = std::make_unique<modDownstream>(modDownstream::Parts{config, env->log, *mailbox, *trust});
    servers->startDownstreamListen();
}

void TestForeignPeer::cleanup() {
    servers.reset();
    mailbox.reset();
    trust.reset();
    env.reset();
}

void TestForeignPeer::pop3RefusesAnotherMachine() {
    // The listeners are on the loopback addresses only: another machine cannot even connect,
    // so it cannot hold the one session and keep the user's client out.
    const auto run = machine->connectAndRead(AppConfig::portNumber(env->setup.config.pop3LocalPort));
    QVERIFY2(run.finished, run.err.constData());
    QVERIFY2(run.err.contains("ConnectionRefusedError"), (run.out + run.err).constData());
    TestClient local;
    QVERIFY(local.connectTo(AppConfig::portNumber(env->setup.config.pop3LocalPort)));
    QCOMPARE(local.takeUntil("\r\n"), QByteArray("+OK The Postwarden! mail server is ready.\r\n"));
}

void TestForeignPeer::relayRefusesAnotherMachine() {
    const auto run = machine->connectAndRead(AppConfig::portNumber(env->setup.config.smtpLocalPort));
    QVERIFY2(run.finished, run.err.constData());
    QVERIFY2(run.err.contains("ConnectionRefusedError"), (run.out + run.err).constData());
    // Nothing went upstream, and the relay is idle and listening.
    QVERIFY(servers->relay().isUpstreamClosed());
    QVERIFY(servers->relayIdle());
    QVERIFY(servers->relay().isListening());
}

QTEST_GUILESS_MAIN(TestForeignPeer)
#include "tst_foreignpeer.moc"
