// The real postwarden executable under Xvfb with a real system tray (trayer): the start-up
// check files two messages from senders nobody trusted yet into "Waiting Your Decision". The
// icon goes into the tray, one notification tells of the new mail, and a click on it with the
// mouse (xdotool) opens the database window on the mail waiting for review.

#include "support/DovecotServer.h"
#include "support/ExecutableRig.h"
#include "support/PeerProcess.h"
#include "support/XvfbDisplay.h"

#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
QStringList visibleWindows(const XvfbDisplay& display, const QString& option, const QString& pattern) {
    const QByteArray found =
        display.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), option, pattern});
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QSize windowSize(const XvfbDisplay& display, const QString& window) {
    const QByteArray shell =
        display.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QSize size(-1, -1);
    for (const QByteArray& line : shell.split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}
} // namespace

class TestTrayNotification final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void newMailIsToldOnceAndItsClickOpensTheMailWaiting();
};

void TestTrayNotification::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool")) &&
                      PeerProcess::hasTool(QStringLiteral("trayer"));
    SKIP_WITHOUT_PEERS(able, "needs dovecot, Xvfb, xdotool and trayer");
}

void TestTrayNotification::newMailIsToldOnceAndItsClickOpensTheMailWaiting() {
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 2, 5), 2);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

    // The program directory: settings, an empty store (no first-run questions) and no
    // blocklist zones, so that both messages pass every test and wait for the user.
    XvfbDisplay display;
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    AppConfig config = ExecutableRig::settingsFor(dovecot);
    config.wordsThreshold = 30000;
    config.filterScripts = false;
    config.filterOffsite = false;
    QVERIFY(program.prepare(config));

    QVERIFY2(display.start(QStringLiteral("1280x1024x24")), "Xvfb gave no display");
    // No session bus: Qt puts the icon into the X tray that trayer offers.
    display.environment().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    // The tray: a panel along the top edge that grows with the icons docked in it.
    PeerProcess trayer;
    trayer.process().setProcessEnvironment(display.environment());
    trayer.process().setProcessChannelMode(QProcess::ForwardedChannels);
    trayer.process().start(QStringLiteral("trayer"),
                           {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                            QStringLiteral("--height"), QStringLiteral("32")});
    QVERIFY(trayer.process().waitForStarted(10000));
    const QByteArray panels =
        display.xdotool({"search", "--sync", "--onlyvisible", "--classname", "^panel$"});
    QVERIFY2(!panels.isEmpty(), "trayer showed no panel");
    const QString panel = QString::fromLatin1(panels.split('\n').first());
    const int emptyWidth = windowSize(display, panel).width();

    // The click lands at a point of the notice as drawn unscaled.
    display.environment().remove(QStringLiteral("QT_SCALE_FACTOR"));
    QVERIFY(program.start(display.environment()));

    QTRY_COMPARE_WITH_TIMEOUT(program.rowsOf(QStringLiteral("PendingEmail")), 2, 60000);

    // The icon docks in the tray.
    QTRY_VERIFY_WITH_TIMEOUT(windowSize(display, panel).width() > emptyWidth, 20000);

    // One notification for the check, however many messages it filed: the program's only
    // window on the screen besides the control panel (Xvfb has no window manager to minimise
    // the panel into the tray).
    const QStringList controlPanel =
        visibleWindows(display, QStringLiteral("--name"), QStringLiteral("^Postwarden! - v"));
    QCOMPARE(controlPanel.size(), 1);
    const auto notices = [&] {
        QStringList windows =
            visibleWindows(display, QStringLiteral("--classname"), QStringLiteral("^postwarden$"));
        windows.removeAll(controlPanel.first());
        // The icon docked in the tray is one of them too, the size of the tray's height.
        windows.removeIf(
            [&display](const QString& window) { return windowSize(display, window).height() <= 32; });
        return windows;
    };
    QStringList shown;
    QTRY_COMPARE_WITH_TIMEOUT((shown = notices()).size(), 1, 20000);
    const QString notice = shown.first();
    QTest::qWait(500); // the balloon is drawn before it is clicked

    display.xdotool({"mousemove", "--window", notice, "40", "30", "click", "1"});
    QVERIFY2(!display.waitForWindow(QStringLiteral("^Database Managment - PendingEmail")).isEmpty(),
             "the click opened no database window on the mail waiting");
    QTRY_VERIFY_WITH_TIMEOUT(!notices().contains(notice), 10000);

    QVERIFY(program.terminate());
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestTrayNotification)
#include "tst_traynotification.moc"
