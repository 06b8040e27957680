// The real postwarden executable, started as a user would under Xvfb in its own program
// directory with prepared settings: it fetches from dovecot at start-up and serves the
// accepted mail to poplib.

#include "filtering/MessageHeaders.h"
#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "store/SenderLists.h"
#include "support/DovecotServer.h"
#include "support/MailFiles.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <csignal>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");

} // namespace

class TestExecutableRoad final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void servesWhatItFetchedAtStartUp();
};

void TestExecutableRoad::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(python) &&
                      PeerProcess::hasTool(QStringLiteral("Xvfb"));
    if (!able) {
        if (PeerProcess::inCI())
            QFAIL("needs dovecot, /usr/bin/python3 and Xvfb");
        QSKIP("needs dovecot, /usr/bin/python3 and Xvfb");
    }
}

void TestExecutableRoad::servesWhatItFetchedAtStartUp() {
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 3, 10), 3);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
    QTemporaryDir reference;
    const QString collect = testDataDir() + QStringLiteral("/servers/pop3_collect.py");
    auto direct =
        PeerProcess::run(python, {collect, QStringLiteral("127.0.0.1"), QString::number(dovecot.port()),
                                  dovecot.user(), dovecot.password(), reference.path()});
    QVERIFY2(direct.finished && direct.exitCode == 0, direct.err.constData());
    const QList<QByteArray> held = MailFiles::filesOf(reference.path());
    QCOMPARE(held.size(), 3);

    // The program directory: the executable, its shipped files, settings and a store that
    // trusts the senders, so that no first-run question is asked.
    TestEnvironment env;
    const QString exe = env.path(QStringLiteral("postwarden"));
    const QDir built(QStringLiteral(POSTWARDEN_BINARY_DIR "/src"));
    QVERIFY(QFile::copy(built.filePath(QStringLiteral("postwarden")), exe));
    for (const QString& name : built.entryList({QStringLiteral("*.txt")}, QDir::Files))
        QFile::copy(built.filePath(name), env.path(name));
    AppConfig config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    const quint16 localPort = PeerProcess::freePort();
    config.pop3LocalPort = QString::number(localPort);
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 30;
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));
    {
        MessageHeaders headers;
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
        for (const QByteArray& message : held)
            QVERIFY(SenderLists(store).addToWhiteList(MailFiles::senderOf(message), QString()));
    }

    PeerProcess xvfb;
    const QString display = xvfb.startXvfb(QStringLiteral("1024x768x24"));
    QVERIFY2(!display.isEmpty(), "Xvfb gave no display");

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    QVERIFY(program.waitForStarted(10000));

    QTemporaryDir collected;
    const auto collectAll = [&] {
        auto run = PeerProcess::run(python, {collect, QStringLiteral("127.0.0.1"), QString::number(localPort),
                                             dovecot.user(), dovecot.password(), collected.path()});
        return run.exitCode == 0 && run.out.startsWith("STAT 3 ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(collectAll(), 60000);
    const QList<QByteArray> got = MailFiles::filesOf(collected.path());
    QCOMPARE(got.size(), 3);
    for (const QByteArray& message : held)
        QVERIFY(got.contains(message));
    QVERIFY(dovecot.remaining().isEmpty());

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(env.logText().contains("Operator initiated shutdown.\r\n"));
}

QTEST_GUILESS_MAIN(TestExecutableRoad)
#include "tst_executableroad.moc"
