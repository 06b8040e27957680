#include "application/AppCore.h"
#include "application/MailServices.h"
#include "application/OnlineHelp.h"
#include "settings/ConfigFile.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace postwarden;
using namespace postwarden::test;
using namespace std::chrono_literals;

namespace {

// Mail subsystems that record what the core asks of them. A retrieval takes `pollTime` and
// keeps the upstream socket open meanwhile.
class RecordingMail final : public MailServices {
  public:
    QStringList calls;
    int polls = 0;
    bool upstreamOpen = false;
    bool downstreamClosed = true;
    std::chrono::milliseconds pollTime = 0ms;

    void openDatabase() override { calls << QStringLiteral("openDatabase"); }
    QCoro::Task<> pollUpstream() override {
        calls << QStringLiteral("pollUpstream");
        ++polls;
        upstreamOpen = true;
        if (pollTime > 0ms) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(pollTime);
            co_await timer;
        }
        upstreamOpen = false;
    }
    bool isUpstreamClosed() const override { return !upstreamOpen; }
    QCoro::Task<> fileLeftovers() override {
        calls << QStringLiteral("fileLeftovers");
        co_return;
    }
    void startDownstreamListen() override {
        calls << QStringLiteral("startDownstreamListen");
        downstreamClosed = false;
    }
    bool isDownstreamClosed() const override { return downstreamClosed; }
    void setRelayIdle(bool idle) override {
        calls << (idle ? QStringLiteral("relayIdle") : QStringLiteral("relayBusy"));
    }
    void closeSockets() override { calls << QStringLiteral("closeSockets"); }
};

// A program directory with settings, a database file and the core over recording parts.
struct Fixture {
    explicit Fixture(int checkInterval = 3, bool withDatabase = true) {
        AppConfig config;
        config.pop3Server = QStringLiteral("pop.example.com");
        config.checkInterval = qint16(checkInterval);
        env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, {}));
        if (withDatabase)
            env.writeFile(QStringLiteral("Postwarden.mdb"), "store");
    }
    TestEnvironment env;
    RecordingMail mail;
    AppCore core{{env.dir, env.log, env.setup, env.polling, mail, env.boxes, env.tray, env.opener}};
};

} // namespace

class TestAppCore final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void startUpInOrder() {
        Fixture f;
        f.env.writeFile(QStringLiteral("near.txt"), {});
        f.env.writeFile(QStringLiteral("single.txt"), "word\r\n");
        f.env.writeFile(QStringLiteral("incoming/empty.txt"), {});
        QCoro::waitFor(f.core.startUp());
        QVERIFY(f.core.isStartedUp());
        QCOMPARE(f.mail.calls,
                 (QStringList{"relayIdle", "fileLeftovers", "startDownstreamListen", "pollUpstream"}));
        QVERIFY(f.env.boxes.shown.isEmpty()); // not a first run
        QVERIFY(!QFile::exists(f.env.path(QStringLiteral("near.txt"))));
        QVERIFY(QFile::exists(f.env.path(QStringLiteral("single.txt"))));
        QVERIFY(!QFile::exists(f.env.path(QStringLiteral("incoming/empty.txt"))));
        QVERIFY(f.env.tray.visible);
        QCOMPARE(f.env.tray.serverName, QStringLiteral("pop.example.com"));
        QVERIFY(f.env.logText().startsWith("v.1.1.78 pop.example.com\r\nProgram start.\r\n"));
        QVERIFY(f.env.polling.timer1().isActive());
        QCOMPARE(f.env.polling.timer1().interval(), 60000);
    }

    // Left-over spool files are filed before any new mail is fetched; empty ones are removed.
    void leftoverSpoolFilesBeforeThePoll() {
        Fixture f;
        f.env.writeFile(QStringLiteral("incoming/20021020-300.txt"),
                        "+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n");
        f.env.writeFile(QStringLiteral("incoming/20021018-1.txt"), {});
        QCoro::waitFor(f.core.startUp());
        QCOMPARE(QDir(f.env.dir.spoolFolder()).entryList(QDir::Files), QStringList{"20021020-300.txt"});
        QVERIFY(f.mail.calls.indexOf(QStringLiteral("fileLeftovers")) >= 0);
        QVERIFY(f.mail.calls.indexOf(QStringLiteral("fileLeftovers")) <
                f.mail.calls.indexOf(QStringLiteral("pollUpstream")));
    }

    void countdown_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("pollTicks");
        QTest::newRow("1 polls every tick") << 1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        QTest::newRow("3") << 3 << QList<int>{3, 6, 9, 12};
        QTest::newRow("10") << 10 << QList<int>{10};
        QTest::newRow("0 becomes 3") << 0 << QList<int>{3, 6, 9, 12};
        // Not an interval: the countdown keeps what it had before the load (nothing here), so
        // every tick finds it run out and reloads it with 0.
        QTest::newRow("7 leaves the countdown untouched")
            << 7 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    }

    void countdown() {
        QFETCH(int, interval);
        QFETCH(QList<int>, pollTicks);
        Fixture f(interval);
        f.env.setup.loadSettings();
        f.mail.downstreamClosed = false;
        QList<int> polledAt;
        for (int tick = 1; tick <= 12; ++tick) {
            const int before = f.mail.polls;
            QCoro::waitFor(f.core.timerTick());
            if (f.mail.polls > before)
                polledAt << tick;
        }
        QCOMPARE(polledAt, pollTicks);
    }

    void tickRestartsClosedListenerEvenWhenHeldOrSuspended_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("suspended");
        QTest::newRow("held") << true << false;
        QTest::newRow("suspended") << false << true;
    }

    void tickRestartsClosedListenerEvenWhenHeldOrSuspended() {
        QFETCH(bool, held);
        QFETCH(bool, suspended);
        Fixture f(1);
        f.env.setup.loadSettings();
        f.env.polling.pollingHeld = held;
        f.env.polling.pollingSuspended = suspended;
        QCoro::waitFor(f.core.timerTick());
        QCOMPARE(f.mail.calls, QStringList{"startDownstreamListen"});
        QCOMPARE(f.mail.polls, 0);

        // "Check For New Mail" polls all the same, and clears the hold.
        QCoro::waitFor(f.core.checkNow());
        QCOMPARE(f.mail.polls, 1);
        QVERIFY(!f.env.polling.pollingHeld);
    }

    void noSecondRetrievalWhileOneRuns() {
        Fixture f(1);
        f.env.setup.loadSettings();
        f.mail.pollTime = 300ms;
        QSignalSpy monitor(&f.core, &AppCore::showMonitor);
        auto first = f.core.timerTick();
        QVERIFY(f.core.isRetrievalRunning());
        QCoro::waitFor(f.core.timerTick());
        QCoro::waitFor(f.core.checkNow());
        QCOMPARE(f.mail.polls, 1);
        QCOMPARE(monitor.count(), 1);
        QCOMPARE(f.env.boxes.shown.size(), 1);
        QCOMPARE(f.env.boxes.shown.at(0).text, QStringLiteral("Transaction already in progress!"));
        QCOMPARE(f.env.boxes.shown.at(0).title, QStringLiteral("Info"));
        QCoro::waitFor(std::move(first));
        QVERIFY(!f.core.isRetrievalRunning());
        QCoro::waitFor(f.core.timerTick());
        QCOMPARE(f.mail.polls, 2);
    }

    void firstRunQuestions_data() {
        QTest::addColumn<QList<MessageBoxes::Answer>>("answers");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("opened");
        using A = MessageBoxes::Answer;
        const QString first =
            QStringLiteral("Did you remember to switch your email program\nfrom using your regular email "
                           "servers over to using\n'localhost?'");
        const QString second = QStringLiteral("Would you like some instructions on how to do this?");
        QTest::newRow("yes: nothing more") << QList<A>{A::Yes} << QStringList{first} << QStringList{};
        QTest::newRow("no, no")
            << QList<A>{A::No, A::No}
            << QStringList{first, second,
                           "You will not receive any email in your inbox until you have done this."}
            << QStringList{};
        QTest::newRow("no, yes: help page")
            << QList<A>{A::No, A::Yes, A::Yes}
            << QStringList{first, second, "Access online HELP through your browser?"}
            << QStringList{QStringLiteral("clientconfig")};
    }

    void firstRunQuestions() {
        QFETCH(QList<MessageBoxes::Answer>, answers);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, opened);
        Fixture f(3, false);
        for (auto a : answers)
            f.env.boxes.script.enqueue(a);
        QCoro::waitFor(f.core.startUp());
        QCOMPARE(f.mail.calls.first(), QStringLiteral("relayIdle"));
        QCOMPARE(f.mail.calls.at(1), QStringLiteral("openDatabase"));
        QCOMPARE(f.env.boxes.texts(), texts);
        // The help topics asked for, as the program's help gives their pages.
        QStringList pages;
        for (const QString& key : opened)
            pages << OnlineHelp(f.env.boxes, f.env.opener, f.env.dir).pageAddress(key);
        QCOMPARE(f.env.opener.opened, pages);
    }

    void wizardHoldsPolling() {
        TestEnvironment env;
        RecordingMail mail;
        AppCore core{{env.dir, env.log, env.setup, env.polling, mail, env.boxes, env.tray, env.opener}};
        QObject::connect(&core, &AppCore::settingsMissing, &core, [&env] {
            env.polling.pollingHeld = true;
            env.polling.timer1().stop();
        });
        QCoro::waitFor(core.startUp());
        QVERIFY(!mail.calls.contains(QStringLiteral("startDownstreamListen")));
        QCOMPARE(mail.polls, 0);
        QVERIFY(!env.polling.timer1().isActive());
        QCOMPARE(env.boxes.shown.size(), 1); // the first-run question is still asked
    }

    void shutDownInOrder() {
        Fixture f;
        QCoro::waitFor(f.core.startUp());
        QSignalSpy ended(&f.core, &AppCore::ended);
        QSignalSpy finished(&f.core, &AppCore::finished);
        f.env.setup.countGoodMessage(5.0);
        QFile::remove(f.env.path(QStringLiteral("stats.dat")));
        f.core.errorShutDown();
        f.core.shutDown(); // a second request changes nothing
        QCOMPARE(ended.count(), 1);
        QCOMPARE(finished.count(), 1); // nothing was under way
        QVERIFY(!f.env.tray.visible);
        QVERIFY(!f.env.polling.timer1().isActive());
        QCOMPARE(f.mail.calls.last(), QStringLiteral("closeSockets"));
        QVERIFY(QFile::exists(f.env.path(QStringLiteral("stats.dat"))));
        QVERIFY(QFile::exists(f.env.path(QStringLiteral("BLs.dat"))));
        const QByteArray log = f.env.logText();
        const qsizetype ending = log.indexOf("(run) Ending.\r\n");
        QVERIFY(ending > 0);
        QVERIFY(log.indexOf("Operator initiated shutdown.\r\n") > ending);
        QCOMPARE(log.count("Operator initiated shutdown."), 1);
    }

    // A retrieval under way when the program ends is let finish before the process may quit,
    // so that none of its steps is left waiting.
    void shutDownWaitsForTheRetrieval() {
        Fixture f;
        QCoro::waitFor(f.core.startUp());
        f.mail.pollTime = 300ms;
        QSignalSpy ended(&f.core, &AppCore::ended);
        QSignalSpy finished(&f.core, &AppCore::finished);
        f.core.checkNow();
        QVERIFY(f.core.isRetrievalRunning());
        f.core.shutDown();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(5000));
        QVERIFY(!f.core.isRetrievalRunning());
        QCOMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppCore)
#include "tst_appcore.moc"
