// A new user's first start: the real postwarden executable in an empty program directory
// under Xvfb, driven by real key presses through the setup wizard, with dovecot holding
// three messages on the well-known POP3 port of a loopback address of its own.

#include "settings/ConfigFile.h"
#include "support/DovecotServer.h"
#include "support/ExecutableRig.h"
#include "support/PeerProcess.h"
#include "support/XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <unistd.h>

using namespace postwarden;
using namespace postwarden::test;

namespace {

const QString wizardTitle = QStringLiteral("^Postwarden! Setup Wizard$");
// Message boxes carry the program's title.
const QString boxTitle = QStringLiteral("^Postwarden!$");

// xdotool on the test's X display.
class Desktop final {
  public:
    explicit Desktop(QString display) : m_display(std::move(display)) {}

    QStringList run(const QStringList& arguments, int ms = 20000) const {
        qputenv("DISPLAY", m_display.toLocal8Bit());
        const auto outcome = PeerProcess::run(QStringLiteral("xdotool"), arguments, ms);
        return QString::fromLocal8Bit(outcome.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The visible windows whose name matches, now.
    QStringList windows(const QString& pattern) const {
        return run(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    }
    // Waits for a visible window other than `except`.
    QString waitFor(const QString& pattern, const QString& except = {}, int ms = 30000) const {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            for (const QString& id : windows(pattern)) {
                if (id != except)
                    return id;
            }
            QTest::qWait(200);
        }
        return {};
    }
    void keys(const QString& window, const QStringList& keys) const {
        run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + keys);
    }
    void type(const QString& text) const {
        run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

  private:
    QString m_display;
};

int filedMessages(const QString& store) {
    int count = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("firstrun"));
        db.setDatabaseName(store);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            for (const char* table : {"ValidEmail", "PendingEmail", "RejectedEmail"}) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)) &&
                    query.next())
                    count += query.value(0).toInt();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("firstrun"));
    return count;
}

} // namespace

class TestFirstRun final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void wizardByKeyboardThenMailArrives();
};

void TestFirstRun::initTestCase() {
    // The wizard tests the fixed POP3 port 110, which only root may listen on.
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool")) && ::geteuid() == 0;
    SKIP_WITHOUT_PEERS(able, "needs root, dovecot, Xvfb and xdotool");
}

void TestFirstRun::wizardByKeyboardThenMailArrives() {
    // The mail provider: a loopback address of its own, so that port 110 there is free of the
    // program's own POP3 server on 127.0.0.1.
    const QString provider =
        QStringLiteral("127.0.%1.%2").arg(QCoreApplication::applicationPid() % 200 + 20).arg(7);
    DovecotServer dovecot;
    dovecot.listenOn(provider, 110);
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 3, 20), 3);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

    // Nothing but the program itself.
    XvfbDisplay display;
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    TestEnvironment& env = program.env;

    QVERIFY2(display.start(QStringLiteral("1024x768x24")), "Xvfb gave no display");
    const Desktop desktop(display.name());
    QVERIFY(program.start(display.environment()));

    // The wizard opens, and start-up asks behind it whether the mail program uses localhost.
    const QString page0 = desktop.waitFor(wizardTitle);
    QVERIFY2(!page0.isEmpty(), "the setup wizard did not open");
    const QString question = desktop.waitFor(boxTitle);
    QVERIFY2(!question.isEmpty(), "the first-run question was not asked");
    desktop.keys(question, {QStringLiteral("y")});
    QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(boxTitle).isEmpty(), 10000);
    QVERIFY(!QFile::exists(env.path(QStringLiteral("config.dat"))));

    // Testing: the system is accepted, "Next >".
    desktop.keys(page0, {QStringLiteral("Return")});
    const QString page1 = desktop.waitFor(wizardTitle, page0);
    QVERIFY2(!page1.isEmpty(), "no welcome page");
    // Step #1: "Accept >".
    desktop.keys(page1, {QStringLiteral("Return")});
    const QString page2 = desktop.waitFor(wizardTitle, page1);
    QVERIFY2(!page2.isEmpty(), "no servers page");
    // Step #2: the focus is in "SMTP Server".
    desktop.run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), page2});
    desktop.type(provider);
    desktop.keys(page2, {QStringLiteral("Tab")});
    desktop.type(provider);
    desktop.keys(page2, {QStringLiteral("Tab")});
    desktop.type(dovecot.user());
    desktop.keys(page2, {QStringLiteral("Tab")});
    desktop.type(dovecot.password());
    desktop.keys(page2, {QStringLiteral("Return")});

    // No SMTP server answers on port 25 there, and this machine may have no DNS: every question
    // is answered "Yes" until the last page comes.
    QString page3;
    QElapsedTimer waited;
    waited.start();
    int answered = 0;
    while (page3.isEmpty() && waited.elapsed() < 60000) {
        const QStringList boxes = desktop.windows(boxTitle);
        if (!boxes.isEmpty()) {
            desktop.keys(boxes.first(), {QStringLiteral("y")});
            ++answered;
            QTest::qWait(500);
            continue;
        }
        for (const QString& id : desktop.windows(wizardTitle)) {
            if (id != page2)
                page3 = id;
        }
        QTest::qWait(200);
    }
    QVERIFY2(!page3.isEmpty(), "the server tests did not end on the last page");
    QVERIFY2(answered >= 1, "no SMTP server listens there, yet nothing was asked");

    // Step #3: no readme here (there is no desktop to show it), launch the program, "Finish".
    desktop.keys(page3, {QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Return")});
    QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(wizardTitle).isEmpty(), 10000);

    // The settings hold what was typed, the password sealed.
    const QByteArray stored = env.readFile(QStringLiteral("config.dat"));
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(dovecot.password().toLatin1()));
    AppConfig written;
    QByteArray sealed;
    QVERIFY(ConfigFile::decode(stored, written, sealed) >= 4);
    QCOMPARE(written.smtpServer, provider);
    QCOMPARE(written.pop3Server, provider);
    QCOMPARE(written.userName, dovecot.user());
    QVERIFY(!sealed.isEmpty() && sealed != dovecot.password().toLatin1());
    QVERIFY(env.restart());
    QCOMPARE(env.setup.config.password, dovecot.password());
    QVERIFY(QFile::exists(env.path(QStringLiteral("stats.dat"))));
    QVERIFY(QFile::exists(env.path(QStringLiteral("BLs.dat"))));

    // The control panel is back; "Check For New Mail" fetches the three messages.
    const QString panel = desktop.waitFor(QStringLiteral("^Postwarden! - v"));
    QVERIFY2(!panel.isEmpty(), "the control panel did not come back");
    desktop.keys(panel, {QStringLiteral("Tab"), QStringLiteral("space")});
    QTRY_VERIFY_WITH_TIMEOUT(dovecot.remaining().isEmpty(), 60000);
    const QString store = env.path(QStringLiteral("Postwarden.mdb"));
    QTRY_COMPARE_WITH_TIMEOUT(filedMessages(store), 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(env.path(QStringLiteral("incoming")))
                                 .entryList({QStringLiteral("*.txt")}, QDir::Files)
                                 .isEmpty(),
                             30000);

    QVERIFY(program.terminate());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(env.logText().contains("Operator initiated shutdown.\r\n"));
}

QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
