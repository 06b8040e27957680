// The real postwarden executable under Xvfb with a real system tray (trayer): the start-up
// check files two messages from senders nobody trusted yet into "Waiting Your Decision". The
// icon goes into the tray, one notification tells of the new mail, and a click on it with the
// mouse (xdotool) opens the database window on the mail waiting for review.

#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <csignal>

using namespace postwarden;
using namespace postwarden::test;

namespace {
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

class TestTrayNotification final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void newMailIsToldOnceAndItsClickOpensTheMailWaiting();

  private:
    QByteArray xdotool(const QStringList& args);
    QStringList visibleWindows(const QString& option, const QString& pattern);
    QSize windowSize(const QString& window);
    QProcessEnvironment onDisplay() const;
    QString m_display;
};

void TestTrayNotification::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool")) &&
                      PeerProcess::hasTool(QStringLiteral("trayer"));
    if (!able) {
        if (PeerProcess::inCI())
            QFAIL("needs dovecot, Xvfb, xdotool and trayer");
        QSKIP("needs dovecot, Xvfb, xdotool and trayer");
    }
}

QProcessEnvironment TestTrayNotification::onDisplay() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    // No session bus: Qt puts the icon into the X tray that trayer offers.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

QByteArray TestTrayNotification::xdotool(const QStringList& args) {
    QProcess tool;
    tool.setProcessEnvironment(onDisplay());
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.readAllStandardOutput().trimmed();
}

QStringList TestTrayNotification::visibleWindows(const QString& option, const QString& pattern) {
    const QByteArray found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), option, pattern});
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QSize TestTrayNotification::windowSize(const QString& window) {
    const QByteArray shell =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QSize size(-1, -1);
    for (const QByteArray& line : shell.split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

void TestTrayNotification::newMailIsToldOnceAndItsClickOpensTheMailWaiting() {
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 2, 5), 2);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

    // The program directory: settings, an empty store (no first-run questions) and no
    // blocklist zones, so that both messages pass every test and wait for the user.
    TestEnvironment env;
    const QString exe = env.path(QStringLiteral("postwarden"));
    QVERIFY(QFile::copy(QStringLiteral(POSTWARDEN_BINARY_DIR "/src/postwarden"), exe));
    AppConfig config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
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

    // The tray: a panel along the top edge that grows with the icons docked in it.
    PeerProcess trayer;
    trayer.process().setProcessEnvironment(onDisplay());
    trayer.process().setProcessChannelMode(QProcess::ForwardedChannels);
    trayer.process().start(QStringLiteral("trayer"),
                           {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                            QStringLiteral("--height"), QStringLiteral("32")});
    QVERIFY(trayer.process().waitForStarted(10000));
    const QByteArray panels = xdotool({"search", "--sync", "--onlyvisible", "--classname", "^panel$"});
    QVERIFY2(!panels.isEmpty(), "trayer showed no panel");
    const QString panel = QString::fromLatin1(panels.split('\n').first());
    const int emptyWidth = windowSize(panel).width();

    QProcess program;
    QProcessEnvironment environment = onDisplay();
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

    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(database, QStringLiteral("PendingEmail")), 2, 60000);

    // The icon docks in the tray.
    QTRY_VERIFY_WITH_TIMEOUT(windowSize(panel).width() > emptyWidth, 20000);

    // One notification for the check, however many messages it filed: the program's only
    // window on the screen besides the control panel (Xvfb has no window manager to minimise
    // the panel into the tray).
    const QStringList controlPanel =
        visibleWindows(QStringLiteral("--name"), QStringLiteral("^Postwarden! - v"));
    QCOMPARE(controlPanel.size(), 1);
    const auto notices = [&] {
        QStringList windows = visibleWindows(QStringLiteral("--classname"), QStringLiteral("^postwarden$"));
        windows.removeAll(controlPanel.first());
        // The icon docked in the tray is one of them too, the size of the tray's height.
        windows.removeIf([this](const QString& window) { return windowSize(window).height() <= 32; });
        return windows;
    };
    QStringList shown;
    QTRY_COMPARE_WITH_TIMEOUT((shown = notices()).size(), 1, 20000);
    const QString notice = shown.first();
    QTest::qWait(500); // the balloon is drawn before it is clicked

    xdotool({"mousemove", "--window", notice, "40", "30", "click", "1"});
    const QByteArray window =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Database Managment - PendingEmail"});
    QVERIFY2(!window.isEmpty(), "the click opened no database window on the mail waiting");
    QTRY_VERIFY_WITH_TIMEOUT(!notices().contains(notice), 10000);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestTrayNotification)
#include "tst_traynotification.moc"
