// The real postwarden executable under Xvfb, worked with real input events (xdotool): mail from
// a sender nobody trusted yet waits for review; the user opens the database window from the
// control panel, selects the message, chooses "Validate" from the popup menu and answers Yes;
// the mail client then collects the message, byte for byte.

#include "support/DovecotServer.h"
#include "support/ExecutableRig.h"
#include "support/MailFiles.h"
#include "support/PeerProcess.h"
#include "support/XvfbDisplay.h"

#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");
} // namespace

class TestReviewByHand final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void validatePendingMailFromThePopupMenu();
};

void TestReviewByHand::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(python) &&
                      PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool"));
    SKIP_WITHOUT_PEERS(able, "needs dovecot, /usr/bin/python3, Xvfb and xdotool");
}

void TestReviewByHand::validatePendingMailFromThePopupMenu() {
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 1, 3), 1);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
    QTemporaryDir reference;
    auto direct = PeerProcess::poplib(dovecot.port(), dovecot.user(), dovecot.password(), reference.path());
    QVERIFY2(direct.finished && direct.exitCode == 0, direct.err.constData());
    const QList<QByteArray> held = MailFiles::filesOf(reference.path());
    QCOMPARE(held.size(), 1);

    // The program directory: settings, an empty store (no first-run questions) and no
    // blocklist zones, so that the message passes every test and waits for the user.
    XvfbDisplay display;
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    AppConfig config = ExecutableRig::settingsFor(dovecot);
    const quint16 localPort = config.pop3LocalPort.toUShort();
    config.wordsThreshold = 30000;
    config.filterScripts = false;
    config.filterOffsite = false;
    QVERIFY(program.prepare(config));

    QVERIFY2(display.start(QStringLiteral("1280x1024x24")), "Xvfb gave no display");
    // The clicks land at points of the window as drawn unscaled.
    display.environment().remove(QStringLiteral("QT_SCALE_FACTOR"));
    QVERIFY(program.start(display.environment()));

    // The start-up poll files the message as waiting for the user's decision.
    QTRY_COMPARE_WITH_TIMEOUT(program.rowsOf(QStringLiteral("PendingEmail")), 1, 60000);
    QVERIFY(dovecot.remaining().isEmpty());

    // The control panel: "Database Managment" has the focus; Space presses it. (Xvfb has no
    // system tray, so the panel stays reachable.)
    const QString panel = display.waitForWindow(QStringLiteral("^Postwarden! - v"));
    QVERIFY2(!panel.isEmpty(), "no control panel");
    display.xdotool({"windowfocus", "--sync", panel});
    display.xdotool({"key", "space"});
    const QString id = display.waitForWindow(QStringLiteral("^Database Managment - PendingEmail"));
    QVERIFY2(!id.isEmpty(), "no database window");

    // Select the first row with the left button, open the popup menu with the right one, and
    // choose its seventh item, "Validate".
    display.xdotool({"mousemove", "--window", id, "60", "38", "click", "1"});
    display.xdotool({"mousemove", "--window", id, "80", "38", "click", "3"});
    QTest::qWait(300); // the menu maps before keys are sent to it
    display.xdotool(
        {"key", "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    const QString question = display.waitForWindow(QStringLiteral("^Validate\\?$"));
    QVERIFY2(!question.isEmpty(), "no question");
    display.xdotool({"windowfocus", "--sync", question});
    display.xdotool({"key", "y"});

    QTRY_COMPARE_WITH_TIMEOUT(program.rowsOf(QStringLiteral("ValidEmail")), 1, 20000);
    QCOMPARE(program.rowsOf(QStringLiteral("PendingEmail")), 0);

    // The mail client collects it from the local POP3 server exactly as dovecot held it.
    QTemporaryDir collected;
    auto run = PeerProcess::poplib(localPort, dovecot.user(), dovecot.password(), collected.path());
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    const QList<QByteArray> got = MailFiles::filesOf(collected.path());
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first(), held.first());

    QVERIFY(program.terminate());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.env.logText().contains("Operator initiated shutdown.\r\n"));
}

QTEST_GUILESS_MAIN(TestReviewByHand)
#include "tst_reviewbyhand.moc"
