// The filing queue: the one road from the spool folder to the store, on a real store, the real
// chain and a name server of the test's own. Each message keeps its own headers while its
// look-ups wait; files come in order from every source; a file the store cannot take stays in
// the spool folder and is filed by the next queue.

#include "application/DatabaseCommands.h"
#include "application/DecisionLearning.h"
#include "application/FilingQueue.h"
#include "application/OnlineHelp.h"
#include "platform/CaresResolver.h"
#include "settings/StatsFile.h"
#include "store/LearnedMessages.h"
#include "support/ChainFixture.h"
#include "support/ScriptedDnsServer.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {

QByteArray message(const QByteArray& from, const QByteArray& subject, const QByteArray& received = {}) {
    return "+OK message follows\r\n" + received + "From: " + from + "\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nSee you on Monday.\r\n.\r\n";
}

// The chain with one zone, asking a name server that answers late.
struct Fixture {
    Fixture()
        : listening(dns.listen()), resolver(dns.address(), dns.port()),
          chain(resolver, QStringLiteral("192.0.2.1")) {
        chain.env.setup.zones.clear();
        chain.env.setup.zones.addToBeUsed(QStringLiteral("bl.test"));
    }
    QStringList column(const QString& sql) {
        QSqlQuery query(chain.store.database());
        QStringList out;
        if (query.exec(sql))
            while (query.next())
                out << query.value(0).toString();
        return out;
    }

    ScriptedDnsServer dns;
    bool listening;
    CaresResolver resolver;
    ChainFixture chain;
};

QCoro::Task<> fileInBackground(FilingQueue* queue, QStringList paths, bool* done) {
    co_await queue->fileAll(std::move(paths));
    *done = true;
}

} // namespace

class TestFilingQueue final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // "Delete + Blacklist Sender" on message A while message B waits for its blocklist answers:
    // B is filed under its own sender and subject, and A's sender is blocked.
    void windowCommandWhileLookupsWait() {
        Fixture f;
        QVERIFY(f.listening);
        f.dns.delayMs = 1500;
        ChainFixture& c = f.chain;
        QString a = c.spool(QStringLiteral("a.txt"), message("Ann <ann@a.example>", "About A"));
        QVERIFY(c.filing.fileMessage(MessageTable::PendingEmail, QStringLiteral("ann@a.example"),
                                     QStringLiteral("Ann"), QStringLiteral("About A"), QStringLiteral("2024"),
                                     QStringLiteral("10"), a));
        const QString b = c.spool(QStringLiteral("b.txt"), message("Ben <ben@b.example>", "About B",
                                                                   "Received: from x ([10.9.8.7])\r\n"));

        bool filed = false;
        fileInBackground(&c.queue, {b}, &filed);
        QTRY_VERIFY(f.dns.queries > 0);
        QVERIFY(!filed);

        OnlineHelp help(c.env.boxes, c.env.opener, QString(), c.env.path(QStringLiteral("help")));
        DatabaseCommands commands({c.env.dir, c.store, c.filing, c.lists, c.env.setup, c.env.boxes,
                                   c.env.opener, help, c.env.clock, c.env.log});
        QVERIFY(commands.chooseView(DatabaseCommands::View::Pending));
        c.env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
        QCoro::waitFor(commands.deleteAndBlacklist());
        QVERIFY(!filed); // the command ran while B's look-ups waited
        QTRY_VERIFY_WITH_TIMEOUT(filed, 10000);

        QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM BlackList")),
                 QStringList{"ann@a.example"});
        QCOMPARE(f.column(QStringLiteral(
                     "SELECT FromAddress || '|' || FromAlias || '|' || Topic FROM PendingEmail")),
                 QStringList{"ben@b.example|Ben|About B"});
    }

    // Judged messages are filed together, but none waits long for the next: while a later
    // message's look-ups wait, the ones judged before it are already in the store.
    void judgedMailIsFiledWhileTheNextWaits() {
        Fixture f;
        QVERIFY(f.listening);
        f.dns.delayMs = 1500;
        ChainFixture& c = f.chain;
        const QString a = c.spool(QStringLiteral("a.txt"), message("Ann <ann@a.example>", "About A"));
        const QString b = c.spool(QStringLiteral("b.txt"), message("Ben <ben@b.example>", "About B",
                                                                   "Received: from x ([10.9.8.7])\r\n"));
        QSignalSpy done(&c.queue, &FilingQueue::messageDone);
        bool finished = false;
        fileInBackground(&c.queue, {a, b}, &finished);
        QTRY_VERIFY(f.dns.queries > 0);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 1000);
        QVERIFY(!finished);
        QCOMPARE(f.column(QStringLiteral("SELECT Topic FROM PendingEmail")), QStringList{"About A"});
        QVERIFY(done.at(0).at(1).toBool());
        QVERIFY(QFile::exists(c.env.path(QStringLiteral("a.txt"))));
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        QCOMPARE(f.column(QStringLiteral("SELECT Topic FROM PendingEmail")),
                 (QStringList{"About A", "About B"}));
    }

    // Mail from a trusted sender teaches the learned counts before the next message is scored,
    // though judged mail is filed in groups: the same retrieval gives the same verdicts however
    // its look-ups are timed.
    void trustedMailTeachesTheNextMessage() {
        CaresResolver resolver;
        ChainFixture c(resolver, QStringLiteral("192.0.2.1"), true);
        c.env.setup.zones.clear();
        LearnedMessages learned(c.env.path(TokenCounts::fileName()));
        QVERIFY(learned.open());
        DecisionLearning learning({c.tokenCounts, learned, c.lists, c.env.log, c.env.dir});
        connect(&c.queue, &FilingQueue::messageDone, &learning, &DecisionLearning::messageFiled);
        QVERIFY(c.lists.addToWhiteList(QStringLiteral("friend@a.example"), QString()));
        const QByteArray body = "Zorblax quuxifies the frobnitz, and the gramplet wibbles.";
        const auto mail = [&](const QByteArray& from) {
            return "+OK\r\nFrom: " + from + "\r\nSubject: Plans\r\n\r\n" + body + "\r\n.\r\n";
        };
        const QString a = c.spool(QStringLiteral("a.txt"), mail("friend@a.example"));
        const QString b = c.spool(QStringLiteral("b.txt"), mail("stranger@b.example"));
        QList<MessageContext> done;
        connect(&c.queue, &FilingQueue::messageDone, this,
                [&](const MessageContext& m, bool) { done.append(m); });
        QCoro::waitFor(c.queue.fileAll({a, b}));

        QCOMPARE(done.size(), 2);
        QStringList hammiest;
        for (const auto& [token, p] : done.at(1).learned.hammiest)
            hammiest << QString::fromLatin1(token);
        QVERIFY2(hammiest.join(u' ').contains(QLatin1String("w:frobnitz")), qPrintable(hammiest.join(u' ')));
    }

    // Start-up files what an earlier run left, in name order. A file the store refuses stays in
    // the spool folder, the queue still ends, and the queue after the next poll files it.
    void leftoversInOrderAndRetriedAtTheNextPoll() {
        Fixture f;
        ChainFixture& c = f.chain;
        for (const char* name : {"20021020-300.txt", "20021019-100.txt", "20021020-200.txt"})
            c.spool(QLatin1String(name), message(QByteArray("x@") + name, name));
        int attempts = 0;
        c.filing.setFilingProbe([&](MailFiling::FilingStep step) {
            return step != MailFiling::FilingStep::StoreRecord || ++attempts != 2;
        });
        QSignalSpy done(&c.queue, &FilingQueue::messageDone);
        QCoro::waitFor(c.queue.fileLeftovers());
        QStringList order;
        QList<bool> filed;
        for (const auto& args : done) {
            order << args.at(0).value<MessageContext>().headers.Topic;
            filed << args.at(1).toBool();
        }
        QCOMPARE(order, (QStringList{"20021019-100.txt", "20021020-200.txt", "20021020-300.txt"}));
        QCOMPARE(filed, (QList<bool>{true, false, true}));
        QCOMPARE(QDir(c.env.dir.spoolFolder()).entryList(QDir::Files), QStringList{"20021020-200.txt"});
        QCOMPARE(c.env.boxes.texts(), QStringList{FilingQueue::filingFailedText(
                                          QStringLiteral("the record could not be stored."))});

        // The next poll spooled one new message; the one left waiting is filed after it.
        const QString fresh = c.spool(QStringLiteral("20021021-1.txt"), message("new@example.com", "fresh"));
        done.clear();
        QCoro::waitFor(c.queue.fileRetrieved({fresh}, QStringLiteral("192.0.2.1")));
        QCOMPARE(done.size(), 2);
        QCOMPARE(done.at(0).at(0).value<MessageContext>().headers.Topic, QStringLiteral("fresh"));
        QCOMPARE(done.at(1).at(0).value<MessageContext>().headers.Topic, QStringLiteral("20021020-200.txt"));
        QVERIFY(done.at(1).at(1).toBool());
        QVERIFY(QDir(c.env.dir.spoolFolder()).entryList(QDir::Files).isEmpty());
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM PendingEmail")), QStringList{"4"});
        QVERIFY(c.panes.status().contains(QStringLiteral("Finished with email queue.")));
        QCOMPARE(c.env.boxes.texts().size(), 1);
    }

    // A cause is told once, however many messages it stops, and told again once a filing
    // succeeded in between.
    void eachCauseToldOnce() {
        Fixture f;
        ChainFixture& c = f.chain;
        bool refuse = true;
        c.filing.setFilingProbe([&](MailFiling::FilingStep step) {
            return !(refuse && step == MailFiling::FilingStep::OpenDatabase);
        });
        QStringList paths;
        for (int i = 0; i < 3; ++i)
            paths << c.spool(QStringLiteral("m%1.txt").arg(i), message("x@example.com", "s"));
        QCoro::waitFor(c.queue.fileAll(paths));
        QCOMPARE(c.env.boxes.texts().size(), 1);
        QVERIFY(c.env.boxes.texts().first().contains(QStringLiteral("the mail store cannot be opened.")));
        refuse = false;
        QCoro::waitFor(c.queue.fileAll({paths.first()}));
        refuse = true;
        QCoro::waitFor(c.queue.fileAll({paths.at(1)}));
        QCOMPARE(c.env.boxes.texts().size(), 2);
    }

    // The counters of a queue are saved together: stats.dat counts every message it filed once
    // the queue has ended.
    void countsSavedWhenTheQueueEnds() {
        Fixture f;
        ChainFixture& c = f.chain;
        c.env.setup.loadStats();
        QVERIFY(c.lists.addToWhiteList(QStringLiteral("friend@example.com"), QString()));
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths << c.spool(QStringLiteral("g%1.txt").arg(i), message("friend@example.com", "hello"));
        QCoro::waitFor(c.queue.fileAll(paths));
        AppStats saved;
        QCOMPARE(StatsFile::decode(c.env.readFile(QStringLiteral("stats.dat")), saved), AppStats::fieldCount);
        QCOMPARE(saved.totalGood, 5.0);
        QCOMPARE(saved.totalGood, c.env.setup.stats.totalGood);
    }
};

QTEST_GUILESS_MAIN(TestFilingQueue)
#include "tst_filingqueue.moc"
