// The setup wizard's four pages on the offscreen platform: their texts, the cancel question,
// the system test, the port tests against real sockets, the DNS test against dnsmasq, and
// what "Finish" writes.

#include "application/SetupWizard.h"
#include "platform/CaresResolver.h"
#include "settings/ConfigFile.h"
#include "support/DnsmasqServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"
#include "ui/LeaveOnServerBox.h"
#include "ui/SetupWizardWindows.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using namespace postwarden;
using namespace postwarden::test;
using Answer = MessageBoxes::Answer;

namespace {

const QString cancelQuestion = QStringLiteral(
    "Are you SURE you want to cancel?  If you click YES then no changes will be made.  If you click NO then "
    "you will return to the program.");

QString cannotConnect(const QString& host, const QString& line) {
    return QStringLiteral("I cannot connect to ") + host + QStringLiteral("\r\n") + line +
           QStringLiteral("\r\nfunction in its default configuration\r\nbecause of this.  Do you still "
                          "wish to procede?");
}
const QString pop3Line = QStringLiteral("on port 110 (POP3).  The program cannot");
const QString smtpLine = QStringLiteral("on port 25 (SMTP).  The program cannot");
const QString dnsQuestion =
    QStringLiteral("Something is not allowing me to access DNSRBL\r\non port 53 (UDP).  The program "
                   "cannot\r\nfunction in its "
                   "default configuration\r\nbecause of this.  Do you still wish to procede?");

// A peer that never completes a connection: its one-place queue is full and it never accepts,
// so a further SYN goes unanswered.
class SilentPeer final {
  public:
    bool start() {
        m_server.setListenBacklogSize(0);
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_server.pauseAccepting();
        m_filler.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        return m_filler.waitForConnected(5000);
    }
    quint16 port() const { return m_server.serverPort(); }

  private:
    QTcpServer m_server;
    QTcpSocket m_filler;
};

// The program directory at first start, the wizard and its pages.
class Rig {
  public:
    explicit Rig(SetupWizard::Probe probe, DnsResolver& resolver,
                 TestOS::Detected system = TestOS::detectSystem())
        : wizard({env.dir, env.setup, env.polling, env.boxes, env.opener, resolver, [this] { ++stopped; }},
                 withSystem(std::move(probe), system)),
          windows(wizard), ended(&wizard, &SetupWizard::endProgramRequested),
          launched(&wizard, &SetupWizard::launched) {
        env.setup.loadSettings();
        env.polling.timer1().start();
    }

    // Shows the first page and walks forward to `page`.
    void goTo(int page) {
        windows.start();
        const QList<WizardPage*> pages = windows.pages();
        for (int i = 0; i < page; ++i)
            QTest::mouseClick(pages[i]->forwardButton(), Qt::LeftButton);
        QCOMPARE(windows.currentPage(), pages[page]);
    }
    void fill(const SetupWizard::Account& a) {
        windows.page2()->box(QStringLiteral("SMTP Server"))->setText(a.smtpServer);
        windows.page2()->box(QStringLiteral("POP3 Server"))->setText(a.pop3Server);
        windows.page2()->box(QStringLiteral("Username"))->setText(a.userName);
        windows.page2()->box(QStringLiteral("Password"))->setText(a.password);
    }
    bool nothingWritten() const { return !QFile::exists(env.path(QStringLiteral("config.dat"))); }

    TestEnvironment env;
    int stopped = 0;
    SetupWizard wizard;
    SetupWizardWindows windows;
    QSignalSpy ended;
    QSignalSpy launched;

  private:
    static SetupWizard::Probe withSystem(SetupWizard::Probe probe, TestOS::Detected system) {
        probe.detectSystem = [system] { return system; };
        return probe;
    }
};

bool haveDnsmasq() {
    if (DnsmasqServer::available())
        return true;
    if (PeerProcess::inCI())
        qFatal("dnsmasq is missing");
    return false;
}

} // namespace

class TestSetupWizard final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void pagesAndTheCancelQuestion_data();
    void pagesAndTheCancelQuestion();
    void firstPageTestsTheSystem_data();
    void firstPageTestsTheSystem();
    void blankBoxesKeepThePage_data();
    void blankBoxesKeepThePage();
    void serverTests_data();
    void serverTests();
    void cancelWhileAPortTestWaits_data();
    void cancelWhileAPortTestWaits();
    void finishWritesTheSettings_data();
    void finishWritesTheSettings();

  private:
    std::unique_ptr<DnsmasqServer> m_dns;
    std::unique_ptr<CaresResolver> m_resolver;
};

void TestSetupWizard::initTestCase() {
    if (!haveDnsmasq())
        QSKIP("dnsmasq is missing");
    // Answers the wizard's test name; anything else under the zone does not exist.
    m_dns = std::make_unique<DnsmasqServer>();
    QVERIFY2(m_dns->start({QStringLiteral("2.0.0.127.zen.spamhaus.org,127.0.0.2")},
                          {QStringLiteral("zen.spamhaus.org")}),
             qPrintable(m_dns->error()));
    m_resolver = std::make_unique<CaresResolver>(m_dns->address(), m_dns->port());
    QVERIFY(m_resolver->isValid());
}

void TestSetupWizard::pagesAndTheCancelQuestion_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("forward");
    QTest::addColumn<bool>("backShown");
    QTest::addColumn<bool>("closeBox"); // the title bar's close instead of "Cancel"
    QTest::newRow("0") << 0 << "Postwarden! Setup Wizard Testing"
                       << "Next >" << false << false;
    QTest::newRow("1") << 1 << "Postwarden! Setup Wizard Step #1"
                       << "Accept >" << true << false;
    QTest::newRow("2") << 2 << "Postwarden! Setup Wizard Step #2"
                       << "Next >" << true << false;
    QTest::newRow("3") << 3 << "Postwarden! Setup Wizard Step #3"
                       << "Finish" << true << false;
    QTest::newRow("2 closed") << 2 << "Postwarden! Setup Wizard Step #2"
                              << "Next >" << true << true;
}

void TestSetupWizard::pagesAndTheCancelQuestion() {
    QFETCH(int, page);
    QFETCH(QString, heading);
    QFETCH(QString, forward);
    QFETCH(bool, backShown);
    QFETCH(bool, closeBox);
    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
    SetupWizard::Probe probe;
    probe.pop3Port = probe.smtpPort = listening.serverPort();
    Rig rig(probe, *m_resolver);
    if (page == 3) {
        rig.goTo(2);
        rig.fill({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("u"),
                  QStringLiteral("p")});
        QTest::mouseClick(rig.windows.page2()->forwardButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.windows.currentPage(), rig.windows.page3(), 20000);
        QVERIFY(rig.env.boxes.shown.isEmpty());
    } else {
        rig.goTo(page);
    }
    WizardPage* shown = rig.windows.currentPage();
    QCOMPARE(shown->windowTitle(), QStringLiteral("Postwarden! Setup Wizard"));
    QCOMPARE(shown->heading(), heading);
    QCOMPARE(shown->forwardButton()->text(), forward);
    QCOMPARE(shown->cancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(shown->backButton()->text(), QStringLiteral("< Back"));
    QCOMPARE(shown->backButton()->isVisible(), backShown);
    QCOMPARE(shown->palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(rig.env.polling.pollingHeld);
    QVERIFY(!rig.env.polling.timer1().isActive());

    const auto cancel = [&] {
        if (closeBox)
            shown->close();
        else
            QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
    };
    // No: the page stays as it was.
    rig.env.boxes.script.enqueue(Answer::No);
    cancel();
    QTRY_COMPARE(rig.env.boxes.shown.size(), 1);
    QCOMPARE(rig.env.boxes.shown[0].text, cancelQuestion);
    QCOMPARE(rig.env.boxes.shown[0].title, QStringLiteral("Confirm"));
    QCOMPARE(rig.env.boxes.shown[0].buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(rig.windows.currentPage(), shown);
    QCOMPARE(rig.ended.count(), 0);
    // Yes: the program ends and writes no settings.
    rig.env.boxes.script.enqueue(Answer::Yes);
    cancel();
    QTRY_COMPARE(rig.ended.count(), 1);
    QCOMPARE(rig.windows.currentPage(), nullptr);
    QVERIFY(rig.nothingWritten());
}

void TestSetupWizard::firstPageTestsTheSystem_data() {
    QTest::addColumn<bool>("thisMachine");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("this machine") << true << true;
    QTest::newRow("Windows 2000 Professional") << false << false;
}

void TestSetupWizard::firstPageTestsTheSystem() {
    QFETCH(bool, thisMachine);
    QFETCH(bool, accepted);
    const TestOS::Detected system =
        thisMachine ? TestOS::detectSystem() : TestOS::detectWindowsVersion({true, 2, 5, 0, QString(), 1, 0});
    Rig rig({}, *m_resolver, system);
    QVERIFY(!rig.windows.page0()->forwardButton()->isEnabled());
    rig.windows.start();
    setupForm0* page = rig.windows.page0();
    QTRY_COMPARE(page->osStatusBox()->text(), accepted ? QStringLiteral("OK") : QStringLiteral("NOT OK"));
    QCOMPARE(page->shellStatusBox()->text(), QStringLiteral("OK"));
    QCOMPARE(page->shellVersionBox()->text(), QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    QCOMPARE(page->osVersionBox()->text(), system.name);
    if (thisMachine)
        QVERIFY(system.name.startsWith(QSysInfo::prettyProductName()));
    QCOMPARE(page->forwardButton()->isEnabled(), accepted);
    QCOMPARE(rig.ended.count(), accepted ? 0 : 1);
    if (accepted) {
        QVERIFY(rig.env.boxes.shown.isEmpty());
        return;
    }
    QCOMPARE(
        rig.env.boxes.texts(),
        QStringList{QStringLiteral("We at Quillmark are sorry but this program\r\nis NOT compatable with the "
                                   "version of Windows\r\nthat you have installed on this computer.\r\n"
                                   "Setup will now abort.")});
    QCOMPARE(rig.env.boxes.shown[0].icon, MessageBoxes::Icon::Critical);
    QVERIFY(rig.nothingWritten());
}

void TestSetupWizard::blankBoxesKeepThePage_data() {
    QTest::addColumn<int>("emptyBox");
    QTest::newRow("SMTP Server") << 0;
    QTest::newRow("POP3 Server") << 1;
    QTest::newRow("Username") << 2;
    QTest::newRow("Password") << 3;
}

void TestSetupWizard::blankBoxesKeepThePage() {
    QFETCH(int, emptyBox);
    Rig rig({}, *m_resolver);
    rig.goTo(2);
    // A blank is content; only an empty box is refused.
    QStringList values(4, QStringLiteral(" "));
    values[emptyBox].clear();
    rig.fill({values[0], values[1], values[2], values[3]});
    QTest::mouseClick(rig.windows.page2()->forwardButton(), Qt::LeftButton);
    QTRY_COMPARE(rig.env.boxes.shown.size(), 1);
    QCOMPARE(rig.env.boxes.shown[0].text,
             QStringLiteral(
                 "You cannot leave any fields blank.  Please fill in all the blanks, or else click CANCEL."));
    QCOMPARE(rig.env.boxes.shown[0].title, QStringLiteral("Notice"));
    QCOMPARE(rig.windows.currentPage(), rig.windows.page2());
    QVERIFY(rig.windows.page2()->forwardButton()->isEnabled());
    QVERIFY(!rig.windows.page2()->testingLabel()->isVisibleTo(rig.windows.page2()));
}

void TestSetupWizard::serverTests_data() {
    QTest::addColumn<QString>("pop3Peer"); // listening, closed, silent
    QTest::addColumn<QString>("smtpPeer");
    QTest::addColumn<bool>("dnsAnswers");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("reachesLastPage");
    const QString host = QStringLiteral("127.0.0.1");
    QTest::newRow("all answer") << "listening"
                                << "listening" << true << QList<Answer>{} << QStringList{} << true;
    QTest::newRow("POP3 closed, go on") << "closed"
                                        << "listening" << true << QList<Answer>{Answer::Yes}
                                        << QStringList{cannotConnect(host, pop3Line)} << true;
    QTest::newRow("POP3 closed, stop") << "closed"
                                       << "listening" << true << QList<Answer>{Answer::No}
                                       << QStringList{cannotConnect(host, pop3Line)} << false;
    QTest::newRow("SMTP silent past the limit, go on") << "listening"
                                                       << "silent" << true << QList<Answer>{Answer::Yes}
                                                       << QStringList{cannotConnect(host, smtpLine)} << true;
    QTest::newRow("both fail, yes to both, DNS fails, go on")
        << "closed"
        << "silent" << false << QList<Answer>{Answer::Yes, Answer::Yes, Answer::Yes}
        << QStringList{cannotConnect(host, pop3Line), cannotConnect(host, smtpLine), dnsQuestion} << true;
    QTest::newRow("DNS fails, stop") << "listening"
                                     << "listening" << false << QList<Answer>{Answer::No}
                                     << QStringList{dnsQuestion} << false;
}

void TestSetupWizard::serverTests() {
    QFETCH(QString, pop3Peer);
    QFETCH(QString, smtpPeer);
    QFETCH(bool, dnsAnswers);
    QFETCH(QList<Answer>, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, reachesLastPage);

    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
    SilentPeer silent;
    QVERIFY(silent.start());
    const quint16 closed = PeerProcess::freePort();
    const auto portOf = [&](const QString& kind) {
        return kind == QLatin1String("listening") ? listening.serverPort()
               : kind == QLatin1String("silent")  ? silent.port()
                                                  : closed;
    };
    // A name server that knows no blocklist stands for a machine whose look-ups fail.
    DnsmasqServer empty;
    QVERIFY2(empty.start({}, {QStringLiteral("zen.spamhaus.org")}), qPrintable(empty.error()));
    CaresResolver failing(empty.address(), empty.port());
    SetupWizard::Probe probe;
    probe.pop3Port = portOf(pop3Peer);
    probe.smtpPort = portOf(smtpPeer);
    probe.connectLimit = std::chrono::milliseconds(300);
    Rig rig(probe, dnsAnswers ? static_cast<DnsResolver&>(*m_resolver) : failing);
    rig.goTo(2);
    rig.fill({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("alice"),
              QStringLiteral("secret")});
    for (Answer a : answers)
        rig.env.boxes.script.enqueue(a);
    rig.env.boxes.fallback = Answer::No;

    QTest::mouseClick(rig.windows.page2()->forwardButton(), Qt::LeftButton);
    QVERIFY(rig.windows.page2()->testingLabel()->isVisible());
    QVERIFY(!rig.windows.page2()->forwardButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(rig.windows.currentPage() != rig.windows.page2() || rig.ended.count() > 0,
                             20000);
    QCOMPARE(rig.env.boxes.texts(), questions);
    QCOMPARE(rig.windows.currentPage() == rig.windows.page3(), reachesLastPage);
    QCOMPARE(rig.ended.count(), reachesLastPage ? 0 : 1);
    // The listeners' restart check follows every look-up that was made.
    QCOMPARE(rig.stopped, questions.contains(dnsQuestion) || reachesLastPage ? 1 : 0);
    QVERIFY(rig.nothingWritten());
}

void TestSetupWizard::cancelWhileAPortTestWaits_data() {
    QTest::addColumn<bool>("byCancel"); // else the program ends another way (a signal)
    QTest::newRow("Cancel") << true;
    QTest::newRow("program ends") << false;
}

void TestSetupWizard::cancelWhileAPortTestWaits() {
    QFETCH(bool, byCancel);
    SilentPeer silent;
    QVERIFY(silent.start());
    SetupWizard::Probe probe;
    probe.pop3Port = silent.port();
    Rig rig(probe, *m_resolver); // the full ten seconds
    rig.goTo(2);
    rig.fill({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("alice"),
              QStringLiteral("secret")});
    QTest::mouseClick(rig.windows.page2()->forwardButton(), Qt::LeftButton);
    QVERIFY(rig.windows.page2()->testingLabel()->isVisible());
    QElapsedTimer clock;
    clock.start();
    rig.env.boxes.script.enqueue(Answer::Yes);
    if (byCancel) {
        // The page still answers while the test waits.
        QTest::mouseClick(rig.windows.page2()->cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.ended.count(), 1);
        QCOMPARE(rig.env.boxes.texts(), QStringList{cancelQuestion});
        QCOMPARE(rig.windows.currentPage(), nullptr);
    } else {
        rig.wizard.abandon();
        // The test gives up at once and asks nothing.
        QTRY_VERIFY(!rig.windows.page2()->testingLabel()->isVisible());
        QVERIFY(rig.env.boxes.shown.isEmpty());
    }
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(rig.nothingWritten());
    QCOMPARE(rig.stopped, 0);
}

void TestSetupWizard::finishWritesTheSettings_data() {
    QTest::addColumn<bool>("readme");
    QTest::addColumn<bool>("launch");
    QTest::addColumn<int>("removeAfterDays"); // -1: mail is not left on the server
    QTest::newRow("both ticked") << true << true << -1;
    QTest::newRow("no readme, mail left on the server") << false << true << 0;
    QTest::newRow("no launch, mail removed after 30 days") << true << false << 30;
}

void TestSetupWizard::finishWritesTheSettings() {
    QFETCH(bool, readme);
    QFETCH(bool, launch);
    QFETCH(int, removeAfterDays);
    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
    SetupWizard::Probe probe;
    probe.pop3Port = probe.smtpPort = listening.serverPort();
    Rig rig(probe, *m_resolver);
    rig.env.writeFile(QStringLiteral("readme.txt"), "Point your mail program at localhost.\r\n");
    rig.goTo(2);
    const QString password = QStringLiteral("Sesame open 42");
    rig.fill({QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("alice"), password});
    QCOMPARE(rig.windows.page2()->box(QStringLiteral("Password"))->echoMode(), QLineEdit::Password);
    LeaveOnServerBox* leave = rig.windows.page2()->leaveOnServerBox();
    QVERIFY(!leave->leaveBox()->isChecked());
    QVERIFY(!leave->removeRow()->isVisibleTo(rig.windows.page2()));
    if (removeAfterDays >= 0) {
        leave->leaveBox()->click();
        QVERIFY(leave->removeRow()->isVisibleTo(rig.windows.page2()));
        leave->daysBox()->setValue(removeAfterDays);
    }
    QTest::mouseClick(rig.windows.page2()->forwardButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.windows.currentPage(), rig.windows.page3(), 20000);
    setupForm3* last = rig.windows.page3();
    QVERIFY(last->readmeBox()->isChecked());
    QVERIFY(last->launchBox()->isChecked());
    QCOMPARE(last->readmeBox()->text(), QStringLiteral("Read the readme.txt file."));
    QCOMPARE(last->launchBox()->text(), QStringLiteral("Launch the Postwarden! program."));
    last->readmeBox()->setChecked(readme);
    last->launchBox()->setChecked(launch);
    QTest::mouseClick(last->forwardButton(), Qt::LeftButton);

    for (const char* name : {"config.dat", "stats.dat", "BLs.dat"})
        QVERIFY2(QFile::exists(rig.env.path(QString::fromLatin1(name))), name);
    const QString config = rig.env.path(QStringLiteral("config.dat"));
    QCOMPARE(QFile::permissions(config) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!rig.env.readFile(QStringLiteral("config.dat")).contains(password.toLatin1()));
    QVERIFY(rig.env.restart());
    const AppConfig& read = rig.env.setup.config;
    QCOMPARE(read.smtpServer, QStringLiteral("127.0.0.1"));
    QCOMPARE(read.pop3Server, QStringLiteral("localhost"));
    QCOMPARE(read.userName, QStringLiteral("alice"));
    QCOMPARE(read.password, password);
    QCOMPARE(read.pop3UpstreamPort, QStringLiteral("110"));
    QCOMPARE(rig.env.setup.more.leaveMailOnServer, removeAfterDays >= 0);
    QCOMPARE(rig.env.setup.more.removeAfterDays, std::max(removeAfterDays, 0));

    QCOMPARE(rig.env.opener.opened,
             readme ? QStringList{rig.env.path(QStringLiteral("readme.txt"))} : QStringList{});
    QCOMPARE(rig.launched.count(), launch ? 1 : 0);
    QCOMPARE(rig.ended.count(), launch ? 0 : 1);
    QCOMPARE(rig.windows.currentPage(), nullptr);
    QCOMPARE(rig.env.polling.pollingHeld, !launch);
    QCOMPARE(rig.env.polling.timer1().isActive(), launch);
}

QTEST_MAIN(TestSetupWizard)
#include "tst_setupwizard.moc"
