// The windows on the offscreen platform: their captions, buttons and menus, and that each
// command reaches the core.

#include "application/ControlPanelActions.h"
#include "application/DatabaseCommands.h"
#include "application/DatabaseGridModel.h"
#include "application/MailSubsystems.h"
#include "application/OnlineHelp.h"
#include "filtering/ResearcherPanes.h"
#include "retrieval/MonitorModel.h"
#include "support/StoreFixture.h"
#include "ui/ControlPanel.h"
#include "ui/Form1.h"
#include "ui/SystemTray.h"
#include "ui/Twips.h"
#include "ui/ViewDatabase.h"
#include "ui/sr1.h"

#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {

// The store, the help and the control panel's actions, as the program wires them.
class Desk : public StoreFixture {
  public:
    Desk()
        : help(env.boxes, env.opener, QString(), env.path(QStringLiteral("help"))),
          actions({env.dir, env.setup, env.polling, store, env.opener, help}),
          commands(
              {env.dir, store, filing, lists, env.setup, env.boxes, env.opener, help, env.clock, env.log}) {
        store.openDatabase();
        env.setup.config.pop3Server = QStringLiteral("pop.example.com");
    }
    void addPending(int n) {
        for (int i = 0; i < n; ++i)
            QVERIFY(
                exec(QStringLiteral(
                         "INSERT INTO PendingEmail (FromAddress, FromAlias, Topic, TimeDate, Size, URI) "
                         "VALUES (?, 'A', 'T', '2024', 10.0, ?)"),
                     {QStringLiteral("p%1@example.com").arg(i), env.path(QStringLiteral("p%1.txt").arg(i))}));
    }
    OnlineHelp help;
    ControlPanelActions actions;
    DatabaseCommands commands;
};

QStringList buttonTexts(const QWidget* w) {
    QStringList texts;
    for (const QPushButton* b : w->findChildren<QPushButton*>())
        texts << b->text();
    return texts;
}

bool isBlack(const QWidget* w) {
    return w->palette().color(QPalette::Window) == Qt::black && w->autoFillBackground();
}

} // namespace

class TestWindows final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void controlPanelLooksAndCommands();
    void keysHideTheDatabaseAndShiftHoldsPolling();
    void trayMenuCountsPendingMail_data();
    void trayMenuCountsPendingMail();
    void trayMarksWaitingMailAndFailedChecks();
    void trayIgnoresMessagesWhileItsMenuIsOpen();
    void databaseWindow();
    void databaseWindowRightClickKeepsTheCurrentRecord();
    void databaseWindowSizesInTwips();
    void monitorWindow();
    void researcherGoDoesNotBlock();
};

void TestWindows::controlPanelLooksAndCommands() {
    Desk d;
    ControlPanel panel(d.actions);
    panel.setServerName(QStringLiteral("pop.example.com"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("Postwarden! - v.1.1.78 - pop.example.com"));
    QVERIFY(isBlack(&panel));
    QCOMPARE(ControlPanel::buttonCaptions(), (QStringList{"Database Managment", "Check For New Mail",
                                                          "Edit Word Filters", "Configure", "Help", "Exit"}));
    QStringList labels;
    for (const QLabel* l : panel.findChildren<QLabel*>())
        labels << l->text();
    for (const char* text :
         {"Postwarden!", "pop.example.com", "Delivering the content you want.", "Leaving the SPAM behind!"})
        QVERIFY2(labels.contains(QLatin1String(text)), text);

    QSignalSpy database(&d.actions, &ControlPanelActions::databaseRequested);
    QSignalSpy check(&d.actions, &ControlPanelActions::checkRequested);
    QSignalSpy tools(&d.actions, &ControlPanelActions::toolsRequested);
    QSignalSpy exit(&panel, &ControlPanel::exitRequested);
    QSignalSpy closing(&panel, &ControlPanel::closeRequested);
    d.env.boxes.fallback = MessageBoxes::Answer::No;
    for (const QString& caption : ControlPanel::buttonCaptions())
        panel.button(caption)->click();
    QCOMPARE(database.size(), 1);
    QCOMPARE(database.first().first().toBool(), false);
    QCOMPARE(check.size(), 1);
    QCOMPARE(tools.size(), 1);
    QCOMPARE(exit.size(), 1);
    QCOMPARE(d.env.opener.opened, (QStringList{d.env.path("single.txt"), d.env.path("near.txt")}));
    QCOMPARE(d.env.boxes.shown.size(), 1);
    QCOMPARE(d.env.boxes.shown.first().title, QStringLiteral("controlpanel HELP"));
    // The close button ends the program as "Exit" does, and the window stays until it has.
    panel.show();
    panel.close();
    QCOMPARE(closing.size(), 1);
    QVERIFY(panel.isVisible());
}

void TestWindows::keysHideTheDatabaseAndShiftHoldsPolling() {
    Desk d;
    ControlPanel panel(d.actions);
    panel.show();
    QSignalSpy hide(&d.actions, &ControlPanelActions::hideDatabaseRequested);
    QTest::keyClick(panel.button(QStringLiteral("Configure")), Qt::Key_A);
    QVERIFY(hide.size() >= 1);
    QVERIFY(!d.env.polling.pollingHeld);
    QTest::keyPress(panel.button(QStringLiteral("Configure")), Qt::Key_Shift, Qt::ShiftModifier);
    QVERIFY(d.env.polling.pollingHeld);
}

void TestWindows::trayMenuCountsPendingMail_data() {
    QTest::addColumn<int>("pending");
    QTest::newRow("none") << 0;
    QTest::newRow("twelve") << 12;
}

void TestWindows::trayMenuCountsPendingMail() {
    QFETCH(int, pending);
    Desk d;
    d.addPending(pending);
    SystemTray tray(d.actions);
    tray.setServerName(QStringLiteral("pop.example.com"));
    QCOMPARE(tray.toolTip(), QStringLiteral("Postwarden! - v.1.1.78 - pop.example.com"));
    Q_EMIT tray.menu()->aboutToShow();
    QStringList items;
    for (const QAction* a : tray.menu()->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items, (QStringList{"pop.example.com", "-", "View",
                                 QString::number(pending) + " email(s) waiting for review",
                                 "Notify Me of New Mail", "Exit"}));
    QVERIFY(!tray.menu()->actions().first()->isEnabled());
    Q_EMIT tray.menu()->aboutToHide();

    QSignalSpy database(&d.actions, &ControlPanelActions::databaseRequested);
    tray.menu()->actions().at(3)->trigger();
    QCOMPARE(database.size(), 1);
    QCOMPARE(database.first().first().toBool(), true);
}

void TestWindows::trayMarksWaitingMailAndFailedChecks() {
    Desk d;
    SystemTray tray(d.actions);
    tray.setServerName(QStringLiteral("pop.example.com"));
    const QImage plain = tray.icon().pixmap(64, 64).toImage();
    tray.showState(3, false, QStringLiteral("Last check: fine\n3 emails wait for your review"));
    QCOMPARE(tray.toolTip(), QStringLiteral("Postwarden! - v.1.1.78 - pop.example.com\n"
                                            "Last check: fine\n3 emails wait for your review"));
    const QImage waiting = tray.icon().pixmap(64, 64).toImage();
    QVERIFY(waiting != plain);
    tray.showState(3, true, QStringLiteral("Last check: FAILED"));
    const QImage failed = tray.icon().pixmap(64, 64).toImage();
    QVERIFY(failed != waiting && failed != plain);
    // Nothing waiting and a good check: the program's own picture again.
    tray.showState(0, false, QStringLiteral("Last check: fine"));
    QCOMPARE(tray.icon().pixmap(64, 64).toImage(), plain);

    // The menu's item turns notifications off and on.
    QSignalSpy toggled(&tray, &SystemTray::notificationsToggled);
    tray.notificationsItem()->trigger();
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(toggled.first().first().toBool(), false);
}

void TestWindows::trayIgnoresMessagesWhileItsMenuIsOpen() {
    Desk d;
    SystemTray tray(d.actions);
    QSignalSpy restore(&tray, &SystemTray::restoreRequested);
    Q_EMIT tray.menu()->aboutToShow();
    tray.handleActivation(QSystemTrayIcon::DoubleClick);
    QCOMPARE(restore.size(), 0);
    Q_EMIT tray.menu()->aboutToHide();
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QCOMPARE(restore.size(), 0);
    tray.handleActivation(QSystemTrayIcon::DoubleClick);
    QCOMPARE(restore.size(), 1);
    QVERIFY(!d.actions.trayBusy());
}

void TestWindows::databaseWindow() {
    Desk d;
    d.addPending(2);
    ViewDatabase window(d.commands);
    QVERIFY(isBlack(&window));
    window.open(false);
    QCOMPARE(window.windowTitle(), QStringLiteral("Database Managment - PendingEmail - pop.example.com"));
    QCOMPARE(buttonTexts(&window),
             (QStringList{"Help", "Waiting Your Decision", "Rejected SPAM Email", "WhiteListed Senders",
                          "BlackListed Senders", "Whitelisted Topics", "Exit"}));
    QStringList items;
    for (const QAction* a : window.popupMenu()->actions())
        items << a->text();
    QCOMPARE(items, ViewDatabase::popupCaptions());
    QCOMPARE(items.size(), 11);

    window.button(QStringLiteral("WhiteListed Senders"))->click();
    QCOMPARE(window.windowTitle(), QStringLiteral("Database Managment - WhiteList - pop.example.com"));
    // Hidden and shown again, it keeps its view; the tray's entry chooses the pending mail.
    window.hide();
    window.open(false);
    QCOMPARE(d.commands.view(), DatabaseCommands::View::WhiteList);
    window.open(true);
    QCOMPARE(d.commands.view(), DatabaseCommands::View::Pending);

    d.env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
    window.choose(QStringLiteral("Validate"));
    QCOMPARE(d.column(QStringLiteral("SELECT FromAddress FROM ValidEmail")), QStringList{"p0@example.com"});
    QCOMPARE(window.grid()->model()->rowCount(), 2); // p1 and the new-record line
    // Filed without the chain, p1 has no reason to show.
    window.choose(QStringLiteral("Why?"));
    QCOMPARE(d.env.boxes.shown.last().title, QStringLiteral("Why?"));
    QVERIFY(d.env.boxes.shown.last().text.startsWith(QStringLiteral("No reason was kept")));

    d.env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
    window.choose(QStringLiteral("Help"));
    QCOMPARE(d.env.boxes.shown.last().title, QStringLiteral("mhelpdbpopup HELP"));
    QCOMPARE(d.env.opener.opened.last(), d.help.pageAddress(QStringLiteral("mhelpdbpopup")));
    window.button(QStringLiteral("Help"))->click();
    QCOMPARE(d.env.boxes.shown.last().title, QStringLiteral("viewdatabase HELP"));

    QSignalSpy exited(&window, &ViewDatabase::exited);
    window.button(QStringLiteral("Exit"))->click();
    QCOMPARE(exited.size(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(!d.commands.hasView());
}

void TestWindows::databaseWindowRightClickKeepsTheCurrentRecord() {
    Desk d;
    d.addPending(3);
    ViewDatabase window(d.commands);
    window.open(false);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView* grid = window.grid();
    const QRect second = grid->visualRect(grid->model()->index(1, 0));
    const QRect third = grid->visualRect(grid->model()->index(2, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(d.commands.currentRow(), 1);
    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, third.center());
    QCOMPARE(d.commands.currentRow(), 1);
    QTRY_VERIFY(window.popupMenu()->isVisible());
    window.popupMenu()->hide();
    d.env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
    window.choose(QStringLiteral("Delete Record"));
    QCOMPARE(d.column(QStringLiteral("SELECT FromAddress FROM PendingEmail")),
             (QStringList{"p0@example.com", "p2@example.com"}));
    // Copy and Paste go through the clipboard and store like any edit.
    grid->setCurrentIndex(grid->model()->index(0, 1));
    window.choose(QStringLiteral("Copy"));
    grid->setCurrentIndex(grid->model()->index(1, 2));
    window.choose(QStringLiteral("Paste"));
    QCOMPARE(d.column(QStringLiteral("SELECT Topic FROM PendingEmail WHERE FromAddress = 'p2@example.com'")),
             QStringList{"A"});
}

void TestWindows::databaseWindowSizesInTwips() {
    Desk d;
    ViewDatabase window(d.commands);
    window.open(false);
    const int dpi = window.logicalDpiX();
    QVERIFY(window.width() >= 10335 * dpi / 1440);
    QVERIFY(window.height() >= 6840 * dpi / 1440);
    QCOMPARE(window.minimumSize(), window.maximumSize());
    const QList<int> twips{2220, 1545, 2820, 2445, 720};
    for (int i = 0; i < twips.size(); ++i)
        QCOMPARE(window.grid()->horizontalHeader()->sectionSize(i), (twips.at(i) * dpi + 720) / 1440);
    QCOMPARE(Twips::toPixels(1440, &window), dpi);
    // Every button shows its whole caption.
    for (const QPushButton* b : window.findChildren<QPushButton*>())
        QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()), qPrintable(b->text()));
}

void TestWindows::monitorWindow() {
    Desk d;
    MonitorModel model;
    Form1 monitor(model, d.help);
    monitor.setServerName(QStringLiteral("pop.example.com"));
    QCOMPARE(monitor.windowTitle(), QStringLiteral("Email Server Monitor - pop.example.com"));
    QVERIFY(isBlack(&monitor));
    model.appendUpstreamCommand(QStringLiteral("USER me\r\n"), false);
    model.appendUpstreamCommand(QStringLiteral("PASS secret\r\n"), true);
    model.requestShow();
    QVERIFY(monitor.isVisible());
    QCOMPARE(monitor.upstreamPane()->toPlainText(), QStringLiteral("USER me\n**PRIVATE**\n"));
    model.appendClientCommand(QStringLiteral("PASS hidden\r\n"));
    QCOMPARE(monitor.downstreamPane()->toPlainText(), QStringLiteral("PASS **PRIVATE**\n"));
    QVERIFY(monitor.upstreamPane()->isReadOnly());
    // Closing hides it with its text; showing it again shows the same text.
    monitor.close();
    QVERIFY(!monitor.isVisible());
    model.appendServerLine(QStringLiteral("+OK\r\n"));
    monitor.show();
    QCOMPARE(monitor.downstreamPane()->toPlainText(), QStringLiteral("PASS **PRIVATE**\n+OK\n"));
    monitor.button(QStringLiteral("Exit"))->click();
    QVERIFY(!monitor.isVisible());
    monitor.button(QStringLiteral("Help"))->click();
    QCOMPARE(d.env.boxes.shown.last().title, QStringLiteral("form1 HELP"));
}

void TestWindows::researcherGoDoesNotBlock() {
    TestEnvironment env;
    // The mail server whose address "Go!" learns first: a listener of the test's own.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    env.setup.config.pop3Server = QStringLiteral("127.0.0.1");
    env.setup.config.pop3UpstreamPort = QString::number(server.serverPort());
    env.setup.zones.clear();
    MailSubsystems mail({env.dir, env.log, env.setup, env.boxes, env.clock, env.polling});
    OnlineHelp help(env.boxes, env.opener, QString(), env.path(QStringLiteral("help")));
    sr1 window(mail.researcher(), mail.dnsbl(), help);
    window.setServerName(QStringLiteral("pop.example.com"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Spam Researcher - pop.example.com"));
    QVERIFY(isBlack(&window));
    window.show();
    QVERIFY(!window.button(QStringLiteral("Go!"))->isVisible());
    window.showGoButton();
    QVERIFY(window.button(QStringLiteral("Go!"))->isVisible());
    QCOMPARE(window.resultsPane()->toPlainText(), QStringLiteral("Results will be displayed here.\n"));

    window.inputPane()->setPlainText(QStringLiteral("no address in here"));
    QCOMPARE(mail.researcher().input(), QStringLiteral("no address in here"));
    QSignalSpy finished(&window, &sr1::scanFinished);
    window.button(QStringLiteral("Go!"))->click();
    // The click has returned while the scan waits on the network.
    QVERIFY(window.isScanning());
    QVERIFY(!window.button(QStringLiteral("Go!"))->isEnabled());
    QVERIFY(finished.wait(10000));
    QCOMPARE(env.boxes.texts(), QStringList{"Done!"});
    QCOMPARE(window.resultsPane()->toPlainText(), QString());
    QCOMPARE(mail.researcher().mailServerIP, QStringLiteral("127.0.0.1"));

    mail.researcher().showStatus(QStringLiteral("Accepted"));
    QVERIFY(window.statusPane()->toPlainText().contains(QStringLiteral("Accepted\n====")));
    // "Exit" closes it; the panes start afresh.
    window.button(QStringLiteral("Exit"))->click();
    QCOMPARE(mail.researcher().status(), ResearcherPanes::initialStatus());
    window.button(QStringLiteral("Help"))->click();
    QCOMPARE(env.boxes.shown.last().title, QStringLiteral("sr1 HELP"));
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
