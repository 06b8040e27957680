// The real postwarden executable under Xvfb, worked with real input events (xdotool): mail from
// a sender nobody trusted yet waits for review; the user opens the database window from the
// control panel, selects the message, chooses "Validate" from the popup menu and answers Yes;
// the mail client then collects the message, byte for byte.

#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "support/DovecotServer.h"
#include "support/MailFiles.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <csignal>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");

// Rows of a table, read on a connection of the test's own; -1 while the file is busy.
int rowsOf(const QString& database, const QString& table) {
    const QString name = QUuid::createUuid().toString();
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM ") + table) && query.next())
                rows = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}
} // namespace

class TestReviewByHand final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void validatePendingMailFromThePopupMenu();

  private:
    QByteArray xdotool(const QStringList& args);
    QString m_display;
};

void TestReviewByHand::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(python) &&
                      PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool"));
    if (!able) {
        if (PeerProcess::inCI())
            QFAIL("needs dovecot, /usr/bin/python3, Xvfb and xdotool");
        QSKIP("needs dovecot, /usr/bin/python3, Xvfb and xdotool");
    }
}

QByteArray TestReviewByHand::xdotool(const QStringList& args) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.readAllStandardOutput().trimmed();
}

void TestReviewByHand::validatePendingMailFromThePopupMenu() {
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 1, 3), 1);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
    QTemporaryDir reference;
    const QString collect = testDataDir() + QStringLiteral("/servers/pop3_collect.py");
    auto direct =
        PeerProcess::run(python, {collect, QStringLiteral("127.0.0.1"), QString::number(dovecot.port()),
                                  dovecot.user(), dovecot.password(), reference.path()});
    QVERIFY2(direct.finished && direct.exitCode == 0, direct.err.constData());
    const QList<QByteArray> held = MailFiles::filesOf(reference.path());
    QCOMPARE(held.size(), 1);

    // The program directory: settings, an empty store (no first-run questions) and no
    // blocklist zones, so that the message passes every test and waits for the user.
    TestEnvironment env;
    const QString exe = env.path(QStringLiteral("postwarden"));
    QVERIFY(QFile::copy(QStringLiteral(POSTWARDEN_BINARY_DIR "/src/postwarden"), exe));
    AppConfig config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    const quint16 localPort = PeerProcess::freePort();
    config.pop3LocalPort = QString::number(localPort);
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 30;
    config.wordsThreshold = 30000;
    config.filterScripts = false;
    config.filterOffsite = false;
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));
    env.setup.zones.clear();
    env.setup.saveZoneLists();
    {
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
    }
    const QString database = env.path(QStringLiteral("Postwarden.mdb"));

    PeerProcess xvfb;
    m_display = xvfb.startXvfb(QStringLiteral("1280x1024x24"));
    QVERIFY2(!m_display.isEmpty(), "Xvfb gave no display");

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    QVERIFY(program.waitForStarted(10000));
    const auto end = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            if (!program.waitForFinished(20000))
                program.kill();
        }
    });

    // The start-up poll files the message as waiting for the user's decision.
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(database, QStringLiteral("PendingEmail")), 1, 60000);
    QVERIFY(dovecot.remaining().isEmpty());

    // The control panel: "Database Managment" has the focus; Space presses it. (Xvfb has no
    // system tray, so the panel stays reachable.)
    const QByteArray panel = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Postwarden! - v"});
    QVERIFY2(!panel.isEmpty(), "no control panel");
    xdotool({"windowfocus", "--sync", QString::fromLatin1(panel.split('\n').first())});
    xdotool({"key", "space"});
    const QByteArray window =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Database Managment - PendingEmail"});
    QVERIFY2(!window.isEmpty(), "no database window");
    const QString id = QString::fromLatin1(window.split('\n').first());

    // Select the first row with the left button, open the popup menu with the right one, and
    // choose its seventh item, "Validate".
    xdotool({"mousemove", "--window", id, "60", "38", "click", "1"});
    xdotool({"mousemove", "--window", id, "80", "38", "click", "3"});
    QTest::qWait(300); // the menu maps before keys are sent to it
    xdotool({"key", "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    const QByteArray question = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Validate\\?$"});
    QVERIFY2(!question.isEmpty(), "no question");
    xdotool({"windowfocus", "--sync", QString::fromLatin1(question.split('\n').first())});
    xdotool({"key", "y"});

    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(database, QStringLiteral("ValidEmail")), 1, 20000);
    QCOMPARE(rowsOf(database, QStringLiteral("PendingEmail")), 0);

    // The mail client collects it from the local POP3 server exactly as dovecot held it.
    QTemporaryDir collected;
    auto run = PeerProcess::run(python, {collect, QStringLiteral("127.0.0.1"), QString::number(localPort),
                                         dovecot.user(), dovecot.password(), collected.path()});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    const QList<QByteArray> got = MailFiles::filesOf(collected.path());
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first(), held.first());

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    // Validating counted one good message.
    QVERIFY(env.logText().contains("Operator initiated shutdown.\r\n"));
}

QTEST_GUILESS_MAIN(TestReviewByHand)
#include "tst_reviewbyhand.moc"
