#include "application/FilingQueue.h"
#include "application/UserNotices.h"
#include "filtering/DnsblCheck.h"
#include "filtering/Filter.h"
#include "filtering/MessageTokens.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "platform/CaresResolver.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "store/SenderLists.h"
#include "store/TokenCounts.h"
#include "store/VerdictReasons.h"
#include "support/ScriptedDnsServer.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTest>

using namespace postwarden;
using Table = CreateDB::MessageTable;

namespace {

const QByteArray spamBody = "Cheap pills, best offer, click here today";
const QByteArray goodBody = "The project meeting agenda, and lunch after";
const QByteArray plainBody = "Nothing anyone has said before";

// The whole chain with a model that has learned twenty spam and twenty good messages, and no
// zones to ask.
struct Fixture {
    Fixture()
        : store({env.dir, env.log, env.setup, env.clock}), words(env.dir), dnsListening(dns.listen()),
          resolver(dns.address(), dns.port()),
          dnsbl({env.setup, resolver, panes, UserNotices::forFiltering(env.boxes)}),
          tokens(env.path(TokenCounts::fileName())),
          filter({env.setup, env.log, env.clock, lists, panes, dnsbl, words, &tokens}),
          queue({env.dir, filter, filing, env.setup, dnsbl, panes, env.boxes}) {
        dnsbl.setRetrievalPeer(QStringLiteral("192.0.2.1"));
        env.writeFile(QStringLiteral("single.txt"), "forbidden phrase\r\n");
        QDir().mkpath(env.path(QStringLiteral("incoming")));
        store.openDatabase();
        opened = tokens.open();
        for (int i = 0; i < 20; ++i) {
            const QByteArray n = QByteArray::number(i);
            tokens.learn(MessageTokens::fromMessage(message("Offer " + n, spamBody + " n" + n)),
                         TokenCounts::Kind::Spam, 1);
            tokens.learn(MessageTokens::fromMessage(message("Agenda " + n, goodBody + " m" + n)),
                         TokenCounts::Kind::Good, 1);
        }
    }

    static QByteArray message(const QByteArray& subject, const QByteArray& body) {
        return "From: someone@sender.example\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
    }

    // Files one message and returns it as the chain left it.
    MessageContext run(const QByteArray& subject, const QByteArray& body) {
        const QString name = QStringLiteral("incoming/%1.txt").arg(++count);
        env.writeFile(name, "+OK message follows\r\n" + message(subject, body) + ".\r\n");
        MessageContext done;
        const QMetaObject::Connection c = QObject::connect(
            &queue, &FilingQueue::messageDone, [&done](const MessageContext& m, bool) { done = m; });
        QCoro::waitFor(queue.fileAll({env.path(name)}));
        QObject::disconnect(c);
        return done;
    }

    std::optional<std::pair<Table, QString>> outcome() {
        std::optional<std::pair<Table, QString>> found;
        for (Table t : {Table::ValidEmail, Table::RejectedEmail, Table::PendingEmail})
            for (const auto& r : store.messageRecords(t))
                found = std::pair(t, r.Topic);
        return found;
    }

    test::TestEnvironment env;
    CreateDB store;
    MailFiling filing{store, env.dir, env.setup};
    SenderLists lists{store};
    ResearcherPanes panes;
    WordFilter words;
    test::ScriptedDnsServer dns;
    bool dnsListening;
    CaresResolver resolver;
    DnsblCheck dnsbl;
    TokenCounts tokens;
    Filter filter;
    FilingQueue queue;
    bool opened = false;
    int count = 0;
};

} // namespace

class tst_LearnedStage final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void verdicts_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("acceptSureGood");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("table");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("scored");

        const int valid = int(Table::ValidEmail), rejected = int(Table::RejectedEmail),
                  pending = int(Table::PendingEmail);
        for (int order : {0, 2}) {
            const QByteArray o = order ? "#2 " : "#1 ";
            QTest::newRow(o + "spam rejected") << order << true << false << false << spamBody << rejected
                                               << QStringLiteral("[LEARNED]Hello") << true;
            QTest::newRow(o + "sure good waits")
                << order << true << false << false << goodBody << pending << QStringLiteral("Hello") << true;
            QTest::newRow(o + "sure good accepted when asked")
                << order << true << true << false << goodBody << valid << QStringLiteral("Hello") << true;
            QTest::newRow(o + "unknown waits, even when sure good is accepted")
                << order << true << true << false << plainBody << pending << QStringLiteral("Hello") << true;
            QTest::newRow(o + "switched off")
                << order << false << true << false << spamBody << pending << QStringLiteral("Hello") << false;
            // Mail from a trusted sender never waits, so the stage never sees it, in either
            // order.
            QTest::newRow(o + "trusted sender")
                << order << true << false << true << spamBody << valid << QStringLiteral("Hello") << false;
            QTest::newRow(o + "the chain's own tests come first")
                << order << true << false << false << spamBody + " forbidden phrase" << rejected
                << QStringLiteral("[WORDS]Hello") << false;
        }
    }
    void verdicts() {
        QFETCH(int, order);
        QFETCH(bool, enabled);
        QFETCH(bool, acceptSureGood);
        QFETCH(bool, trusted);
        QFETCH(QByteArray, body);
        QFETCH(int, table);
        QFETCH(QString, topic);
        QFETCH(bool, scored);

        Fixture f;
        QVERIFY(f.dnsListening);
        QVERIFY(f.opened);
        f.env.setup.config.filterOrder = AppConfig::unpackOrder(static_cast<qint16>(order));
        f.env.setup.config.wordsAction = AppConfig::unpackAction(1);
        f.env.setup.more.learnedEnabled = enabled;
        f.env.setup.more.acceptSureGood = acceptSureGood;
        if (trusted)
            QVERIFY(f.lists.addToWhiteList(QStringLiteral("someone@sender.example"), QString()));
        const TokenCounts::Totals before = f.tokens.totals();

        const MessageContext done = f.run("Hello", body);
        const auto out = f.outcome();
        QVERIFY(out);
        QCOMPARE(int(out->first), table);
        QCOMPARE(out->second, topic);
        QCOMPARE(done.learned.scored, scored);
        if (topic.startsWith(QStringLiteral("[LEARNED]"))) {
            QVERIFY(done.learned.score >= f.env.setup.more.learnedSpamThreshold);
            QVERIFY(done.learned.spammiest.size() == LearnedScore::strongestShown);
            QVERIFY(f.panes.status().contains(QStringLiteral("Rejected because of LEARNED.")));
            // "Why?" names the stage, its score and its strongest spam token.
            const auto kept = VerdictReasons(f.store).reasonFor(done.storedPath);
            QVERIFY(kept);
            QCOMPARE(kept->filter, QStringLiteral("Rejected because of LEARNED."));
            QVERIFY(kept->learned.startsWith(QString::number(done.learned.score, 'f', 4)));
            QVERIFY(kept->learned.contains(QString::fromLatin1(done.learned.spammiest.first().first)));
        }
        QCOMPARE(done.reason.learned.isEmpty(), !scored);
        // The stage never learns from its own verdicts.
        QCOMPARE(f.tokens.totals(), before);
    }

    // The thresholds are the user's: the same message is rejected or left waiting by where
    // they stand.
    void thresholds() {
        Fixture f;
        QVERIFY(f.opened);
        const double score = f.run("Hello", spamBody + " " + goodBody + " agenda lunch").learned.score;
        QVERIFY2(score > 0.05 && score < 0.95, qPrintable(QString::number(score)));
        f.env.setup.more.learnedSpamThreshold = score;
        f.run("Hello", spamBody + " " + goodBody + " agenda lunch");
        QCOMPARE(f.store.messageRecords(Table::RejectedEmail).size(), 1);
        f.env.setup.more.learnedSpamThreshold = std::nextafter(score, 1.0);
        f.env.setup.more.learnedHamThreshold = std::nextafter(score, 1.0);
        f.env.setup.more.acceptSureGood = true;
        f.run("Hello", spamBody + " " + goodBody + " agenda lunch");
        QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_LearnedStage)
#include "tst_LearnedStage.moc"
