// The Tools dialog on the offscreen platform: what its controls store in config.dat and
// BLs.dat, what "Exit" keeps and the close control drops, the zone edits and the statistics.

#include "application/OnlineHelp.h"
#include "application/ToolsActions.h"
#include "filtering/ResearcherPanes.h"
#include "settings/AccessTokens.h"
#include "settings/IniSettings.h"
#include "settings/StatisticsText.h"
#include "settings/ZoneLists.h"
#include "support/TestEnvironment.h"
#include "ui/LeaveOnServerBox.h"
#include "ui/ToolsDialog.h"
#include "utilities/AutostartEntry.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QtEndian>
#include <cstring>
#include <memory>

using namespace postwarden;
using namespace postwarden::test;

Q_DECLARE_METATYPE(postwarden::AppStats)

namespace {

// config.dat with empty servers, account and password and the default ports: where each
// option group's value sits.
enum Offset : int {
    checkIntervalAt = 8,
    filterScriptsAt = 20,
    filterOffsiteAt = 22,
    autoTrustAt = 24,
    dnsblThresholdAt = 26,
    dnsblActionAt = 28,
    wordsThresholdAt = 30,
    wordsActionAt = 32,
    maxNewEmailsAt = 34, // a double
    debugModeAt = 42,
    filterOrderAt = 62,
    blacklistActionAt = 64,
    recordSize = 66,
};

double valueAt(const QByteArray& file, int offset) {
    if (offset == maxNewEmailsAt) {
        const quint64 bits = qFromLittleEndian<quint64>(file.constData() + offset);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return qFromLittleEndian<qint16>(file.constData() + offset);
}

// The program's parts behind the dialog, in a fresh program directory.
class Tools {
  public:
    Tools()
        : help(env.boxes, env.opener, QStringLiteral("https://help.example.com"), QString()),
          autostart(autostartHome.path() + QStringLiteral("/autostart")),
          tokens({env.dir, env.log, env.setup, env.clock, env.opener}),
          actions({env.setup, help, panes, env.boxes, autostart,
                   QStringLiteral("/opt/post warden/postwarden"), &tokens}) {
        env.restart();
        tokens.useSealedFileOnly(true);
    }
    // Opens the dialog as "Configure" does: the settings read again, then fresh controls.
    ToolsDialog& open() {
        env.setup.loadSettings();
        actions.open();
        dialog = std::make_unique<ToolsDialog>(actions);
        dialog->show();
        return *dialog;
    }
    void exit() { dialog->button(QStringLiteral("Exit"))->click(); }
    void closeByTitleBar() { dialog->close(); }
    QByteArray config() const { return env.readFile(QStringLiteral("config.dat")); }
    void type(const QString& field, const QString& text) {
        QLineEdit* box = dialog->textBox(field);
        box->selectAll();
        QTest::keyClicks(box, text);
        if (text.isEmpty())
            QTest::keyClick(box, Qt::Key_Delete);
    }

    TestEnvironment env;
    QTemporaryDir autostartHome;
    OnlineHelp help;
    ResearcherPanes panes;
    AutostartEntry autostart;
    AccessTokens tokens;
    ToolsActions actions;
    std::unique_ptr<ToolsDialog> dialog;
};

QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

struct GroupValues {
    const char* group;
    int offset;
    QList<std::pair<const char*, double>> options;
};

const QList<GroupValues>& everyGroup() {
    static const QList<GroupValues> groups{
        {"checkInterval",
         checkIntervalAt,
         {{"1 Minute", 1},
          {"2 Minutes", 2},
          {"3 Minutes", 3},
          {"5 Minutes", 5},
          {"10 Minutes", 10},
          {"15 Minutes", 15},
          {"30 Minutes", 30}}},
        {"maxNewEmails",
         maxNewEmailsAt,
         {{"10", 10},
          {"20", 20},
          {"30", 30},
          {"40", 40},
          {"50", 50},
          {"60", 60},
          {"70", 70},
          {"80", 80},
          {"90", 90},
          {"100", 100},
          {"No Limit", 9999}}},
        {"filterScripts", filterScriptsAt, {{"Yes", -1}, {"No", 0}}},
        {"filterOffsite", filterOffsiteAt, {{"Yes", -1}, {"No", 0}}},
        {"blacklistAction", blacklistActionAt, {{"Sequester", 1}, {"Delete", 2}}},
        {"debugMode", debugModeAt, {{"Yes", -1}, {"No", 0}}},
        {"autoTrustRecipients", autoTrustAt, {{"Yes", -1}, {"No", 0}}},
        {"dnsblThreshold",
         dnsblThresholdAt,
         {{"10%", 10},
          {"20%", 20},
          {"30%", 30},
          {"40%", 40},
          {"50%", 50},
          {"60%", 60},
          {"70%", 70},
          {"80%", 80},
          {"90%", 90},
          {"100%", 100}}},
        {"dnsblAction", dnsblActionAt, {{"Sequester", 1}, {"Delete", 2}}},
        {"wordsThreshold",
         wordsThresholdAt,
         {{"10%", 10},
          {"20%", 20},
          {"30%", 30},
          {"40%", 40},
          {"50%", 50},
          {"60%", 60},
          {"70%", 70},
          {"80%", 80},
          {"90%", 90},
          {"100%", 100}}},
        {"wordsAction", wordsActionAt, {{"Sequester", 1}, {"Delete", 2}}},
        {"filterOrder", filterOrderAt, {{"Choice #1", 0}, {"Choice #2", 1}}},
    };
    return groups;
}

} // namespace

class TestToolsDialog final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void layoutAndNewInstallation();
    void everyOptionRoundTripsThroughConfigDat_data();
    void everyOptionRoundTripsThroughConfigDat();
    void textBoxesAndSealedPassword();
    void exitSavesAndCloseDiscards_data();
    void exitSavesAndCloseDiscards();
    void zoneEdits_data();
    void zoneEdits();
    void statisticsText_data();
    void statisticsText();
    void statisticsTabShowsTheCountersAtOpening();
    void startAtLogin_data();
    void startAtLogin();
    void helpButtonsAskForTheirTopics_data();
    void helpButtonsAskForTheirTopics();
    void testMoreInfoAndImportPage();
    void leaveMailOnServer();
    void allowUnencryptedLogin();
    void providerPresetFillsTheBoxes();
    void loginKindsSaveToPostwardenIni_data();
    void loginKindsSaveToPostwardenIni();
    void signInButtonRunsTheBrowserSignIn();
};

void TestToolsDialog::layoutAndNewInstallation() {
    Tools t;
    ToolsDialog& d = t.open();
    // No config.dat: the defaults, and no server name yet.
    QCOMPARE(d.windowTitle(), QStringLiteral("Tools - "));
    QStringList outer, email;
    for (int i = 0; i < d.outerTabs()->count(); ++i)
        outer << d.outerTabs()->tabText(i);
    for (int i = 0; i < d.emailTabs()->count(); ++i)
        email << d.emailTabs()->tabText(i);
    QCOMPARE(outer, (QStringList{"Email", "Import", "Statistics"}));
    QCOMPARE(email, (QStringList{"Upstream (ISP)", "Misc", "RBLs", "Filtering Sequence"}));
    QCOMPARE(d.outerTabs()->currentIndex(), 0);
    QCOMPARE(d.emailTabs()->currentIndex(), 0);
    QVERIFY(!(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    const QList<std::pair<const char*, const char*>> shown{
        {"checkInterval", "3 Minutes"}, {"maxNewEmails", "30"},           {"filterScripts", "Yes"},
        {"filterOffsite", "Yes"},       {"blacklistAction", "Sequester"}, {"debugMode", "No"},
        {"autoTrustRecipients", "Yes"}, {"dnsblThreshold", "30%"},        {"dnsblAction", "Sequester"},
        {"wordsThreshold", "10%"},      {"wordsAction", "Sequester"},     {"filterOrder", "Choice #1"}};
    for (const auto& [group, caption] : shown) {
        QAbstractButton* b = d.option(QString::fromLatin1(group), QString::fromLatin1(caption));
        QVERIFY2(b && b->isChecked(), group);
    }
    QCOMPARE(d.textBox("smtpLocalPort")->text(), QStringLiteral("25"));
    QCOMPARE(d.textBox("smtpUpstreamPort")->text(), QStringLiteral("25"));
    QCOMPARE(d.textBox("pop3LocalPort")->text(), QStringLiteral("110"));
    QCOMPARE(d.textBox("pop3UpstreamPort")->text(), QStringLiteral("110"));
    QCOMPARE(d.textBox("password")->echoMode(), QLineEdit::Password);

    const auto* one = d.findChild<QPlainTextEdit*>(QStringLiteral("Choice #1"));
    const auto* two = d.findChild<QPlainTextEdit*>(QStringLiteral("Choice #2"));
    QCOMPARE(one->toPlainText().split('\n').first(), QStringLiteral("1   Checks white list with From:"));
    QCOMPARE(one->toPlainText().split('\n').size(), 9);
    QCOMPARE(two->toPlainText().split('\n').last(),
             QStringLiteral("9   Checks white list with Return-Path:"));
    QCOMPARE(ToolsActions::choiceOneText().count(QStringLiteral("\r\n")), 8);

    // A first opening writes the default zones: three in use, thirteen in reserve.
    QCOMPARE(d.toBeUsedList()->count(), 3);
    QCOMPARE(d.pickList()->count(), 13);
}

void TestToolsDialog::everyOptionRoundTripsThroughConfigDat_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("value");
    for (const GroupValues& g : everyGroup()) {
        for (const auto& [caption, value] : g.options)
            QTest::addRow("%s %s", g.group, caption)
                << QString::fromLatin1(g.group) << QString::fromLatin1(caption) << g.offset << value;
    }
}

void TestToolsDialog::everyOptionRoundTripsThroughConfigDat() {
    QFETCH(QString, group);
    QFETCH(QString, caption);
    QFETCH(int, offset);
    QFETCH(double, value);

    Tools t;
    t.open();
    QAbstractButton* choice = t.dialog->option(group, caption);
    QVERIFY(choice);
    QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(4, choice->height() / 2));
    QVERIFY(choice->isChecked());
    t.exit();

    const QByteArray file = t.config();
    QCOMPARE(file.size(), int(recordSize));
    QCOMPARE(valueAt(file, offset), value);

    // Read back: the next start and the next opening show the same choice.
    t.env.restart();
    t.open();
    QVERIFY(t.dialog->option(group, caption)->isChecked());
    t.exit();
    QCOMPARE(t.config(), file);
}

void TestToolsDialog::textBoxesAndSealedPassword() {
    Tools t;
    t.open();
    t.type("smtpServer", "smtp.example.com");
    t.type("pop3Server", "pop.example.com");
    t.type("userName", "me");
    t.type("password", "s3cret pass");
    t.type("pop3LocalPort", "1110");
    t.type("pop3UpstreamPort", ""); // blank: stored as its default
    t.type("smtpLocalPort", "2525");
    QSignalSpy saved(&t.actions, &ToolsActions::settingsSaved);
    t.exit();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().toString(), QStringLiteral("pop.example.com"));

    const QByteArray file = t.config();
    QVERIFY(file.startsWith(QByteArray("\x10\0smtp.example.com\x0f\0pop.example.com\x02\0me", 39)));
    QVERIFY(!file.contains("s3cret"));
    QCOMPARE(QFile::permissions(t.env.path("config.dat")) &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFileDevice::Permissions());

    t.env.restart();
    ToolsDialog& d = t.open();
    QCOMPARE(d.windowTitle(), QStringLiteral("Tools - pop.example.com"));
    QCOMPARE(d.textBox("password")->text(), QStringLiteral("s3cret pass"));
    QCOMPARE(d.textBox("pop3LocalPort")->text(), QStringLiteral("1110"));
    QCOMPARE(d.textBox("pop3UpstreamPort")->text(), QStringLiteral("110"));
    QCOMPARE(d.textBox("smtpLocalPort")->text(), QStringLiteral("2525"));
    QCOMPARE(d.textBox("smtpUpstreamPort")->text(), QStringLiteral("25"));
}

void TestToolsDialog::exitSavesAndCloseDiscards_data() {
    QTest::addColumn<bool>("exit");
    QTest::newRow("Exit") << true;
    QTest::newRow("close control") << false;
}

void TestToolsDialog::exitSavesAndCloseDiscards() {
    QFETCH(bool, exit);
    Tools t;
    t.open();
    t.exit();
    const QByteArray storedConfig = t.config();
    const QByteArray storedZones = t.env.readFile("BLs.dat");

    ToolsDialog& d = t.open();
    QSignalSpy hide(&t.actions, &ToolsActions::hideResearcherRequested);
    t.type("pop3Server", "pop.changed.example");
    d.option("checkInterval", "15 Minutes")->click();
    d.option("filterOrder", "Choice #2")->click();
    d.toBeUsedList()->item(0)->setSelected(true);
    const QString moved = d.toBeUsedList()->item(0)->text();
    d.button(">>>")->click();
    // Zone moves count at once for the blocklist checks.
    QVERIFY(!t.env.setup.zones.toBeUsed().contains(moved));
    QVERIFY(t.env.setup.zones.pickList().contains(moved));

    if (exit)
        t.exit();
    else
        t.closeByTitleBar();
    QVERIFY(!d.isVisible());
    QCOMPARE(hide.size(), exit ? 1 : 0);

    if (exit) {
        QVERIFY(t.config() != storedConfig);
        QCOMPARE(t.env.setup.config.pop3Server, QStringLiteral("pop.changed.example"));
        QCOMPARE(t.env.setup.config.checkInterval, qint16(15));
        QCOMPARE(t.env.setup.config.filterOrder, FilterOrder::SpamTestsFirst);
        ZoneLists written;
        written.readFile(t.env.readFile("BLs.dat"));
        QVERIFY(!written.toBeUsed().contains(moved));
        QVERIFY(written.pickList().contains(moved));
    } else {
        QCOMPARE(t.config(), storedConfig);
        QCOMPARE(t.env.readFile("BLs.dat"), storedZones);
        QCOMPARE(t.env.setup.config.pop3Server, QString());
        QCOMPARE(t.env.setup.config.filterOrder, FilterOrder::TrustFirst);
        // Nothing of the dropped edits is left for the next reader of the form.
        QCOMPARE(t.env.setup.form.pop3Server, QString());
        QVERIFY(t.env.setup.form.checkInterval.isSelected(3));
        QVERIFY(t.env.setup.zones.toBeUsed().contains(moved));
    }

    ToolsDialog& again = t.open();
    QCOMPARE(again.textBox("pop3Server")->text(), exit ? QStringLiteral("pop.changed.example") : QString());
    QCOMPARE(items(again.toBeUsedList()).contains(moved), !exit);
    QCOMPARE(again.option("checkInterval", "15 Minutes")->isChecked(), exit);
}

void TestToolsDialog::zoneEdits_data() {
    QTest::addColumn<QStringList>("toBeUsed");
    QTest::addColumn<QStringList>("pickList");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("row");       // selected row of the list the button takes from; -1 none
    QTest::addColumn<QString>("entry"); // text in the entry box
    QTest::addColumn<QStringList>("expectedToBeUsed");
    QTest::addColumn<QStringList>("expectedPickList");
    QTest::addColumn<QString>("expectedEntry");

    const QStringList used{"b.example", "d.example"};
    const QStringList pick{"a.example", "c.example"};
    QTest::newRow(">>> nothing selected") << used << pick << ">>>" << -1 << "" << used << pick << "";
    QTest::newRow(">>> sorted into the reserve")
        << used << pick << ">>>" << 0 << "" << QStringList{"d.example"}
        << QStringList{"a.example", "b.example", "c.example"} << "";
    QTest::newRow("<<< nothing selected") << used << pick << "<<<" << -1 << "" << used << pick << "";
    QTest::newRow("<<< sorted into use")
        << used << pick << "<<<" << 1 << "" << QStringList{"b.example", "c.example", "d.example"}
        << QStringList{"a.example"} << "";
    QTest::newRow("<<< last reserve zone") << QStringList{} << QStringList{"a.example"} << "<<<" << 0 << ""
                                           << QStringList{"a.example"} << QStringList{} << "";
    QTest::newRow("Add empty box") << used << pick << "Add" << -1 << "" << used << pick << "";
    QTest::newRow("Add sorts without case") << used << pick << "Add" << -1 << "B.example" << used
                                            << QStringList{"a.example", "B.example", "c.example"} << "";
    QTest::newRow("Add duplicate is listed twice")
        << used << pick << "Add" << -1 << "c.example" << used
        << QStringList{"a.example", "c.example", "c.example"} << "";
    QTest::newRow("Add blanks as typed")
        << used << pick << "Add" << -1 << " " << used << QStringList{" ", "a.example", "c.example"} << "";
    QTest::newRow("Add keeps the zone in use apart")
        << used << pick << "Add" << -1 << "b.example" << used
        << QStringList{"a.example", "b.example", "c.example"} << "";
    QTest::newRow("Delete nothing selected") << used << pick << "Delete" << -1 << "" << used << pick << "";
    QTest::newRow("Delete selected reserve zone")
        << used << pick << "Delete" << 1 << "" << used << QStringList{"a.example"} << "";
    QTest::newRow("Delete one of two equal zones")
        << used << QStringList{"c.example", "c.example"} << "Delete" << 1 << "" << used
        << QStringList{"c.example"} << "";
    QTest::newRow(">>> one of two equal zones")
        << QStringList{"b.example", "b.example"} << QStringList{} << ">>>" << 0 << ""
        << QStringList{"b.example"} << QStringList{"b.example"} << "";
}

void TestToolsDialog::zoneEdits() {
    QFETCH(QStringList, toBeUsed);
    QFETCH(QStringList, pickList);
    QFETCH(QString, button);
    QFETCH(int, row);
    QFETCH(QString, entry);
    QFETCH(QStringList, expectedToBeUsed);
    QFETCH(QStringList, expectedPickList);
    QFETCH(QString, expectedEntry);

    Tools t;
    QByteArray file;
    for (const QString& z : toBeUsed)
        file += z.toLatin1() + "\r\n";
    file += "----\r\n";
    for (const QString& z : pickList)
        file += z.toLatin1() + "\r\n";
    t.env.writeFile("BLs.dat", file);
    t.env.setup.zones.clear();
    ToolsDialog& d = t.open();
    QCOMPARE(items(d.toBeUsedList()), toBeUsed);

    // A zone selected in the other list must not count for the button.
    QListWidget* from = button == ">>>" ? d.toBeUsedList() : d.pickList();
    QListWidget* other = from == d.toBeUsedList() ? d.pickList() : d.toBeUsedList();
    if (other->count() > 0)
        other->item(0)->setSelected(true);
    if (row >= 0)
        from->item(row)->setSelected(true);
    QTest::keyClicks(d.zoneEntry(), entry);
    d.button(button)->click();

    QCOMPARE(items(d.toBeUsedList()), expectedToBeUsed);
    QCOMPARE(items(d.pickList()), expectedPickList);
    QCOMPARE(t.env.setup.zones.toBeUsed(), expectedToBeUsed);
    QCOMPARE(t.env.setup.zones.pickList(), expectedPickList);
    QCOMPARE(d.zoneEntry()->text(), expectedEntry);
    // The file changes only at "Exit".
    QCOMPARE(t.env.readFile("BLs.dat"), file);
}

void TestToolsDialog::statisticsText_data() {
    QTest::addColumn<AppStats>("stats");
    QTest::addColumn<QString>("expected");

    AppStats zero;
    zero.firstStarted = QStringLiteral("12/15/2026");
    zero.statsDay = QStringLiteral("12/15/2026");
    QTest::newRow("nothing counted") << zero
                                     << QStringLiteral("        ==== Overall Statistics ====\r\n"
                                                       "             Date first started: 12/15/2026\r\n"
                                                       "           Total email messages: 0\r\n"
                                                       "          Number of good emails: 0\r\n"
                                                       "                Number of Spams: 0\r\n"
                                                       "      Percentage of spam emails: 00.00%\r\n"
                                                       "               Good email bytes: 0\r\n"
                                                       "                     Spam bytes: 0\r\n"
                                                       "       Percentage of spam bytes: 00.00%\r\n"
                                                       "\r\n"
                                                       "        ==== Today's Statistics ====\r\n"
                                                       "                  Today 's date: 12/15/2026\r\n"
                                                       "           Total email messages: 0\r\n"
                                                       "          Number of good emails: 0\r\n"
                                                       "                Number of Spams: 0\r\n"
                                                       "      Percentage of spam emails: 00.00%\r\n"
                                                       "               Good email bytes: 0\r\n"
                                                       "                     Spam bytes: 0\r\n"
                                                       "       Percentage of spam bytes: 00.00%\r\n"
                                                       "\r\n");

    AppStats mixed = zero;
    mixed.firstStarted = QStringLiteral("10/20/2002");
    mixed.totalGood = 3;
    mixed.totalSpam = 1;
    mixed.totalGoodBytes = 31; // 1 of 32 bytes: 3.125 rounds up
    mixed.totalSpamBytes = 1;
    mixed.todayGood = 1;
    mixed.todaySpam = 2;
    mixed.todayGoodBytes = 0;           // nothing good: all spam
    mixed.todaySpamBytes = 12345678901; // no separators, no decimal point
    QTest::newRow("counted") << mixed
                             << QStringLiteral("        ==== Overall Statistics ====\r\n"
                                               "             Date first started: 10/20/2002\r\n"
                                               "           Total email messages: 4\r\n"
                                               "          Number of good emails: 3\r\n"
                                               "                Number of Spams: 1\r\n"
                                               "      Percentage of spam emails: 25.00%\r\n"
                                               "               Good email bytes: 31\r\n"
                                               "                     Spam bytes: 1\r\n"
                                               "       Percentage of spam bytes: 03.13%\r\n"
                                               "\r\n"
                                               "        ==== Today's Statistics ====\r\n"
                                               "                  Today 's date: 12/15/2026\r\n"
                                               "           Total email messages: 3\r\n"
                                               "          Number of good emails: 1\r\n"
                                               "                Number of Spams: 2\r\n"
                                               "      Percentage of spam emails: 66.67%\r\n"
                                               "               Good email bytes: 0\r\n"
                                               "                     Spam bytes: 12345678901\r\n"
                                               "       Percentage of spam bytes: 100.00%\r\n"
                                               "\r\n");
}

void TestToolsDialog::statisticsText() {
    QFETCH(AppStats, stats);
    QFETCH(QString, expected);
    const QString text = StatisticsText::of(stats);
    QCOMPARE(text.toLatin1(), expected.toLatin1());
    // Every line with a value: its text is 33 characters, ending in ": ".
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        if (line.contains(QStringLiteral(": ")))
            QCOMPARE(line.indexOf(QStringLiteral(": ")), 31);
    }
}

void TestToolsDialog::statisticsTabShowsTheCountersAtOpening() {
    Tools t;
    t.env.setup.loadSettings();
    t.env.setup.countGoodMessage(300);
    t.env.setup.countSpamMessage(100);
    ToolsDialog& d = t.open();
    QVERIFY(
        t.actions.statisticsText().contains(QStringLiteral("       Percentage of spam bytes: 25.00%\r\n")));
    QCOMPARE(d.statisticsBox()->toPlainText(),
             QString(t.actions.statisticsText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(d.statisticsBox()->font().bold());
    // Counted while the dialog is open: it keeps the counters of its opening.
    t.env.setup.countSpamMessage(100);
    QVERIFY(d.statisticsBox()->toPlainText().contains(QStringLiteral("Number of Spams: 1\n")));
}

void TestToolsDialog::startAtLogin_data() {
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("exit");
    QTest::addColumn<bool>("after");
    QTest::newRow("ticked, Exit writes") << false << true << true << true;
    QTest::newRow("ticked, close drops") << false << true << false << false;
    QTest::newRow("cleared, Exit removes") << true << false << true << false;
    QTest::newRow("cleared, close keeps") << true << false << false << true;
    QTest::newRow("left ticked, Exit keeps") << true << true << true << true;
}

void TestToolsDialog::startAtLogin() {
    QFETCH(bool, before);
    QFETCH(bool, ticked);
    QFETCH(bool, exit);
    QFETCH(bool, after);
    Tools t;
    if (before)
        QVERIFY(t.autostart.enable(QStringLiteral("/usr/bin/postwarden")));
    ToolsDialog& d = t.open();
    QCOMPARE(d.startAtLoginBox()->isChecked(), before);
    d.startAtLoginBox()->setChecked(ticked);
    const QByteArray configBefore = t.config();
    if (exit)
        t.exit();
    else
        t.closeByTitleBar();
    QCOMPARE(t.autostart.isEnabled(), after);
    if (after && !before) {
        QFile entry(t.autostart.path());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("\nExec=\"/opt/post warden/postwarden\"\n"));
    }
    // The entry is no setting of config.dat: the record is the same size either way.
    if (exit)
        QCOMPARE(t.config().size(), int(recordSize));
    else
        QCOMPARE(t.config(), configBefore);
}

void TestToolsDialog::helpButtonsAskForTheirTopics_data() {
    QTest::addColumn<int>("outerTab");
    QTest::addColumn<int>("emailTab");
    QTest::addColumn<QString>("topic");
    QTest::newRow("dialog") << 0 << 0 << "configform";
    QTest::newRow("Upstream (ISP)") << 0 << 0 << "upstream";
    QTest::newRow("Misc") << 0 << 1 << "misc";
    QTest::newRow("RBLs") << 0 << 2 << "blacklists";
    QTest::newRow("Filtering Sequence") << 0 << 3 << "filterorder";
    QTest::newRow("Statistics") << 2 << 0 << "stats";
}

void TestToolsDialog::helpButtonsAskForTheirTopics() {
    QFETCH(int, outerTab);
    QFETCH(int, emailTab);
    QFETCH(QString, topic);
    Tools t;
    ToolsDialog& d = t.open();
    d.outerTabs()->setCurrentIndex(outerTab);
    d.emailTabs()->setCurrentIndex(emailTab);
    QPushButton* help = d.button(QStringLiteral("Help ") + topic);
    QVERIFY(help && help->isVisible());
    QCOMPARE(help->text(), QStringLiteral("Help"));
    help->click();
    QTRY_COMPARE(t.env.opener.opened.size(), 1);
    QCOMPARE(t.env.boxes.shown.last().title, topic + QStringLiteral(" HELP"));
    QVERIFY(
        t.env.opener.opened.first().endsWith(QStringLiteral("/") + topic + QStringLiteral("/index.shtml")));
}

void TestToolsDialog::testMoreInfoAndImportPage() {
    Tools t;
    ToolsDialog& d = t.open();
    QSignalSpy test(&t.actions, &ToolsActions::testRequested);
    QSignalSpy more(&t.actions, &ToolsActions::moreInfoRequested);
    d.button("Test")->click();
    QCOMPARE(test.size(), 1);
    QCOMPARE(t.panes.input(), ResearcherPanes::testPrompt());
    d.button("More Info")->click();
    QCOMPARE(more.size(), 1);

    auto* page = new QLabel(QStringLiteral("import controls"));
    d.setImportPage(page);
    QCOMPARE(d.outerTabs()->count(), 3);
    QCOMPARE(d.outerTabs()->widget(1), page);
    QCOMPARE(d.outerTabs()->tabText(1), QStringLiteral("Import"));
}

// "Leave mail on the server" is off by default and its days row hidden; turned on, the row
// shows, and Exit writes both to postwarden.ini, where the next opening finds them.
void TestToolsDialog::leaveMailOnServer() {
    Tools t;
    ToolsDialog& d = t.open();
    LeaveOnServerBox* box = d.leaveOnServerBox();
    QVERIFY(!box->leaveBox()->isChecked());
    QVERIFY(!box->removeRow()->isVisible());
    box->leaveBox()->click();
    QVERIFY(box->removeRow()->isVisible());
    QCOMPARE(box->daysBox()->text(), QStringLiteral("never"));
    box->daysBox()->setValue(7);
    t.exit();
    QVERIFY(t.env.setup.more.leaveMailOnServer);
    QCOMPARE(t.env.setup.more.removeAfterDays, 7);
    QVERIFY(t.env.readFile(IniSettings::fileName()).contains("removeAfterDays=7"));

    QVERIFY(t.env.restart());
    ToolsDialog& again = t.open();
    QVERIFY(again.leaveOnServerBox()->leaveBox()->isChecked());
    QVERIFY(again.leaveOnServerBox()->removeRow()->isVisible());
    QCOMPARE(again.leaveOnServerBox()->daysBox()->value(), 7);
}

// "Allow unencrypted login" is off until the user turns it on; it lives in postwarden.ini.
void TestToolsDialog::allowUnencryptedLogin() {
    Tools t;
    ToolsDialog& d = t.open();
    QCheckBox* box = d.allowUnencryptedLoginBox();
    QVERIFY(!box->isChecked());
    QCOMPARE(box->text(), QStringLiteral("Allow unencrypted login"));
    box->click();
    t.exit();
    QVERIFY(t.env.setup.more.allowUnencryptedLogin);
    QVERIFY(t.env.readFile(IniSettings::fileName()).contains("allowUnencryptedLogin=true"));

    QVERIFY(t.env.restart());
    QVERIFY(t.open().allowUnencryptedLoginBox()->isChecked());
}

// A known provider's address fills the servers, the ports and the sign-in; boxes the user changes
// afterwards keep what was typed, and the settings saved are the boxes'.
void TestToolsDialog::providerPresetFillsTheBoxes() {
    Tools tools;
    ToolsDialog& dialog = tools.open();
    tools.type(QStringLiteral("userName"), QStringLiteral("someone@gmail.com"));
    Q_EMIT dialog.textBox(QStringLiteral("userName"))->editingFinished();
    QCOMPARE(dialog.textBox(QStringLiteral("pop3Server"))->text(), QStringLiteral("pop.gmail.com"));
    QCOMPARE(dialog.textBox(QStringLiteral("pop3UpstreamPort"))->text(), QStringLiteral("995"));
    QCOMPARE(dialog.textBox(QStringLiteral("smtpServer"))->text(), QStringLiteral("smtp.gmail.com"));
    QCOMPARE(dialog.textBox(QStringLiteral("smtpUpstreamPort"))->text(), QStringLiteral("465"));

    tools.type(QStringLiteral("pop3UpstreamPort"), QStringLiteral("1995"));
    Q_EMIT dialog.textBox(QStringLiteral("userName"))->editingFinished();
    QCOMPARE(dialog.textBox(QStringLiteral("pop3UpstreamPort"))->text(), QStringLiteral("1995"));
    tools.exit();

    QCOMPARE(tools.env.setup.config.pop3Server, QStringLiteral("pop.gmail.com"));
    QCOMPARE(tools.env.setup.config.pop3UpstreamPort, QStringLiteral("1995"));
    IniSettings saved;
    saved.load(tools.env.path(IniSettings::fileName()));
    QCOMPARE(saved.login, IniSettings::Login::OAuth2);
    QCOMPARE(saved.oauthScope, QStringLiteral("https://mail.google.com/"));

    // An unknown domain fills nothing.
    ToolsDialog& again = tools.open();
    tools.type(QStringLiteral("userName"), QStringLiteral("someone@example.org"));
    Q_EMIT again.textBox(QStringLiteral("userName"))->editingFinished();
    QCOMPARE(again.textBox(QStringLiteral("pop3Server"))->text(), QStringLiteral("pop.gmail.com"));
    tools.closeByTitleBar();

    // A preset filled in a dialog that is then closed without "Exit" leaves the sign-in in force
    // as it was.
    ToolsDialog& discarded = tools.open();
    tools.type(QStringLiteral("userName"), QStringLiteral("someone@outlook.com"));
    Q_EMIT discarded.textBox(QStringLiteral("userName"))->editingFinished();
    QVERIFY(tools.env.setup.more.oauthAuthorizationUrl.contains(QStringLiteral("microsoft")));
    tools.closeByTitleBar();
    QCOMPARE(tools.env.setup.more.oauthScope, QStringLiteral("https://mail.google.com/"));
    QCOMPARE(tools.env.setup.more.oauthAuthorizationUrl, saved.oauthAuthorizationUrl);
    QCOMPARE(tools.env.setup.config.pop3Server, QStringLiteral("pop.gmail.com"));
}

void TestToolsDialog::loginKindsSaveToPostwardenIni_data() {
    QTest::addColumn<IniSettings::Login>("kind");
    // The box the kind shows in the row of the password, and what the user types there.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("password") << IniSettings::Login::Password << "password"
                              << "pa55 word-of-ann" << QByteArray("login=password");
    QTest::newRow("OAuth2 sign-in") << IniSettings::Login::OAuth2 << "oauthClientId"
                                    << "1234-abc.apps.example.com" << QByteArray("login=oauth2");
    QTest::newRow("token command") << IniSettings::Login::TokenCommand << "tokenCommand"
                                   << "pass show mail/ann" << QByteArray("login=command");
}

// Each login kind shows its own box, saves to postwarden.ini under its keys and comes back at the
// next opening; the password typed before the kind changed stays sealed in config.dat, and no file
// holds it in the clear.
void TestToolsDialog::loginKindsSaveToPostwardenIni() {
    QFETCH(IniSettings::Login, kind);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QByteArray, line);
    const QString password = QStringLiteral("pa55 word-of-ann");
    const QStringList fields{"password", "oauthClientId", "tokenCommand"};
    Tools t;
    ToolsDialog& d = t.open();
    QCOMPARE(d.loginBox()->currentText(), QStringLiteral("Password"));
    QVERIFY(!d.button(QStringLiteral("Sign in"))->isEnabled());
    t.type(QStringLiteral("password"), password);
    d.loginBox()->setCurrentIndex(static_cast<int>(kind));
    for (const QString& name : fields)
        QCOMPARE(d.textBox(name)->isVisible(), name == field);
    QCOMPARE(d.button(QStringLiteral("Sign in"))->isEnabled(), kind == IniSettings::Login::OAuth2);
    if (field != QLatin1String("password"))
        t.type(field, QStringLiteral("  ") + text + QStringLiteral(" "));
    t.exit();

    const QByteArray ini = t.env.readFile(IniSettings::fileName());
    QVERIFY2(ini.contains(line), ini.constData());
    IniSettings saved;
    saved.load(t.env.path(IniSettings::fileName()));
    QCOMPARE(saved.login, kind);
    QCOMPARE(saved.oauthClientId, kind == IniSettings::Login::OAuth2 ? text : QString());
    QCOMPARE(saved.tokenCommand, kind == IniSettings::Login::TokenCommand ? text : QString());
    QDirIterator files(t.env.temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const QByteArray& clear : {password.toUtf8(), password.toUtf8().toBase64()})
            QVERIFY2(!bytes.contains(clear), qPrintable(file.fileName()));
    }

    QVERIFY(t.env.restart());
    ToolsDialog& again = t.open();
    QCOMPARE(again.loginBox()->currentIndex(), static_cast<int>(kind));
    QCOMPARE(again.textBox(field)->text(), text);
    QVERIFY(again.textBox(field)->isVisible());
    QCOMPARE(again.textBox(QStringLiteral("password"))->text(), password);
    QCOMPARE(t.env.setup.config.password, password);
}

// "Sign in" runs the browser sign-in with the client ID typed in the dialog and the provider's
// addresses from its preset; without the addresses it says what is missing and opens nothing.
void TestToolsDialog::signInButtonRunsTheBrowserSignIn() {
    Tools t;
    ToolsDialog& d = t.open();
    QPushButton* signIn = d.button(QStringLiteral("Sign in"));
    d.loginBox()->setCurrentIndex(static_cast<int>(IniSettings::Login::OAuth2));
    QVERIFY(signIn->isEnabled());
    t.type(QStringLiteral("oauthClientId"), QStringLiteral("my-client.apps.example.com"));
    // No provider's addresses yet: the user is told, nothing opens, the login in force stays.
    signIn->click();
    QCOMPARE(t.env.boxes.texts(), QStringList{ToolsActions::signInIncompleteText()});
    QVERIFY(t.env.opener.opened.isEmpty());
    QCOMPARE(t.env.setup.more.login, IniSettings::Login::Password);

    t.type(QStringLiteral("userName"), QStringLiteral("someone@gmail.com"));
    Q_EMIT d.textBox(QStringLiteral("userName"))->editingFinished();
    QCOMPARE(d.loginBox()->currentText(), QStringLiteral("OAuth2 sign-in"));
    QCOMPARE(d.textBox(QStringLiteral("oauthClientId"))->text(),
             QStringLiteral("my-client.apps.example.com"));
    QSignalSpy ended(&t.tokens, &AccessTokens::signInEnded);
    signIn->click();
    QTRY_COMPARE(t.env.opener.opened.size(), 1);
    const QUrl page(t.env.opener.opened.at(0));
    QCOMPARE(page.host(), QStringLiteral("accounts.google.com"));
    const QUrlQuery asked(page);
    QCOMPARE(asked.queryItemValue(QStringLiteral("client_id")), QStringLiteral("my-client.apps.example.com"));
    QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    const QUrl back(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QVERIFY2(QHostAddress(back.host()).isLoopback(), qPrintable(back.toString()));

    // The user declines in the browser, which goes back to the program's loopback address.
    QUrl declined = back;
    QUrlQuery answer;
    answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    answer.addQueryItem(QStringLiteral("state"), asked.queryItemValue(QStringLiteral("state")));
    declined.setQuery(answer);
    QNetworkAccessManager browser;
    std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(declined)));
    QVERIFY(ended.wait(20000) || ended.size() == 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    // The sign-in is over once the program has run its end, not only once it was signalled.
    QTRY_VERIFY(!t.tokens.signingIn());
    QVERIFY2(t.env.logText().contains("OAuth2 sign-in refused (access_denied)"), t.env.logText().constData());
    QCOMPARE(t.env.boxes.shown.size(), 1);
}

QTEST_MAIN(TestToolsDialog)
#include "tst_toolsdialog.moc"
