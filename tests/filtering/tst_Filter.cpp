#include "application/FilingQueue.h"
#include "application/UserNotices.h"
#include "filtering/DnsblCheck.h"
#include "filtering/Filter.h"
#include "filtering/MessageHeaders.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "platform/CaresResolver.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "store/SenderLists.h"
#include "support/ScriptedDnsServer.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace postwarden;
using Table = CreateDB::MessageTable;

namespace {

// The whole chain on a fresh program directory: store, lists, word files and a name server
// that lists 10.1.2.3 in the one zone in use.
struct Fixture {
    Fixture()
        : store({env.dir, env.log, env.setup, env.clock}), words(env.dir), dnsListening(dns.listen()),
          resolver(dns.address(), dns.port()),
          dnsbl({env.setup, resolver, panes, UserNotices::forFiltering(env.boxes)}),
          filter({env.setup, env.log, env.clock, lists, panes, dnsbl, words}),
          queue({env.dir, filter, filing, env.setup, dnsbl, panes, env.boxes}) {
        dnsbl.setRetrievalPeer(QStringLiteral("192.0.2.1"));
        dns.listed = {"3.2.1.10.bl.test"};
        env.setup.zones.addToBeUsed(QStringLiteral("bl.test"));
        env.setup.config.dnsblThreshold = 30;
        env.writeFile(QStringLiteral("single.txt"), "cheap pills\r\n");
        QDir().mkpath(env.path(QStringLiteral("incoming")));
        store.openDatabase();
    }

    QString spool(const QByteArray& headerLines, const QByteArray& body) {
        const QString name = QStringLiteral("incoming/%1.txt").arg(++count);
        env.writeFile(name, "+OK message follows\r\n" + headerLines + "\r\n" + body + "\r\n.\r\n");
        return env.path(name);
    }
    void run(const QString& path) { QCoro::waitFor(queue.fileAll({path})); }

    // Where the message went: the table and its filed subject, or nothing when deleted.
    std::optional<std::pair<Table, QString>> outcome() {
        std::optional<std::pair<Table, QString>> found;
        int filed = 0;
        for (Table t : {Table::ValidEmail, Table::RejectedEmail, Table::PendingEmail}) {
            for (const auto& r : store.messageRecords(t)) {
                found = std::pair(t, r.Topic);
                ++filed;
            }
        }
        return filed == 1 ? found : std::nullopt;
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
    Filter filter;
    FilingQueue queue;
    int count = 0;
};

const QByteArray plainBody = "Hello Bob,\r\nsee you at the meeting on Monday.\r\nAlice";
const QByteArray wordsBody = "Get cheap pills here";
const QByteArray scriptBody = "<html><script>alert(1)</script></html>";
const QByteArray offsiteBody = "<img src=\"http://track.example/x.gif\">hi there";
const QByteArray b64Header = "Content-Transfer-Encoding: base64\r\n";

} // namespace

class tst_Filter final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void verdicts_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("lists"); // "white:x", "black:x", "topic:x"
        QTest::addColumn<QByteArray>("extraHeaders");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("action"); // for the black list, the DNSBL and the words
        QTest::addColumn<int>("table");  // -1 when deleted
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("status");

        const QString from = QStringLiteral("From: spammer@bad.example\r\n");
        const QStringList none;
        const QStringList white{QStringLiteral("white:spammer@bad.example")};
        const QStringList both{QStringLiteral("white:spammer@bad.example"),
                               QStringLiteral("black:bad.example")};
        const QStringList black{QStringLiteral("black:bad.example")};
        const QStringList returnPath{QStringLiteral("white:bounce@good.example")};
        const QStringList topic{QStringLiteral("topic:MEETING")};
        const QByteArray rbl = "Received: from x ([10.1.2.3])\r\n";
        const int valid = int(Table::ValidEmail), rejected = int(Table::RejectedEmail),
                  pending = int(Table::PendingEmail);

        for (int order : {0, 2}) {
            const QByteArray o = order ? "#2 " : "#1 ";
            QTest::newRow(o + "nothing fires")
                << order << none << QByteArray() << plainBody << 1 << pending
                << QStringLiteral("Meeting notes") << from + "Passed, placed in PENDING.";
            QTest::newRow(o + "black list sequestered")
                << order << black << QByteArray() << plainBody << 1 << rejected
                << QStringLiteral("[BL]Meeting notes") << from + "Rejected because of BLACKLIST.";
            QTest::newRow(o + "black list deleted")
                << order << black << QByteArray() << plainBody << 2 << -1 << QString()
                << from + (order ? "Deleted because of BLACKLIST." : "Rejected because of BLACKLIST.");
            QTest::newRow(o + "RBL") << order << none << rbl << plainBody << 1 << rejected
                                     << QStringLiteral("[DNSRBL]Meeting notes")
                                     << from + "Rejected because of RBL.";
            QTest::newRow(o + "RBL deleted") << order << none << rbl << plainBody << 2 << -1 << QString()
                                             << from + "Rejected because of RBL.";
            // The word score is worked out while the look-ups run; the blocklists still come first.
            QTest::newRow(o + "RBL before words")
                << order << none << rbl << wordsBody << 1 << rejected
                << QStringLiteral("[DNSRBL]Meeting notes") << from + "Rejected because of RBL.";
            QTest::newRow(o + "words after an unlisted address")
                << order << none << QByteArray("Received: from x ([10.9.8.7])\r\n") << wordsBody << 1
                << rejected << QStringLiteral("[WORDS]Meeting notes")
                << from + "Rejected because of WORDS or PHRASES.";
            QTest::newRow(o + "words")
                << order << none << QByteArray() << wordsBody << 1 << rejected
                << QStringLiteral("[WORDS]Meeting notes") << from + "Rejected because of WORDS or PHRASES.";
            QTest::newRow(o + "words deleted (any action but 1)")
                << order << none << QByteArray() << wordsBody << 7 << -1 << QString()
                << from + "Rejected because of WORDS or PHRASES.";
            QTest::newRow(o + "script")
                << order << none << QByteArray() << scriptBody << 1 << rejected
                << QStringLiteral("[SCRIPT]Meeting notes") << from + "Rejected because of SCRIPTS.";
            QTest::newRow(o + "offsite")
                << order << none << QByteArray() << offsiteBody << 1 << rejected
                << QStringLiteral("[OFFSITE]Meeting notes") << from + "Rejected because of OFFSITE CONTENT.";
            QTest::newRow(o + "return path trusted")
                << order << returnPath << QByteArray("Return-Path: <bounce@good.example>\r\n") << plainBody
                << 1 << valid << QStringLiteral("Meeting notes")
                << QStringLiteral(
                       "From: spammer@bad.example(bounce@good.example)\r\nAccepted because of WHITELIST.");
            QTest::newRow(o + "subject trusted")
                << order << topic << QByteArray() << plainBody << 1 << valid
                << QStringLiteral("Meeting notes")
                << QStringLiteral(
                       "From: spammer@bad.example\r\n(Meeting notes)\r\nAccepted because of SUBJECT.");
        }
        QTest::newRow("#1 sender on both lists is accepted")
            << 0 << both << QByteArray() << plainBody << 1 << valid << QStringLiteral("Meeting notes")
            << from + "Accepted because of WHITELIST.";
        QTest::newRow("#2 sender on both lists is rejected")
            << 2 << both << QByteArray() << plainBody << 1 << rejected << QStringLiteral("[BL]Meeting notes")
            << from + "Rejected because of BLACKLIST.";
        QTest::newRow("#1 trusted sender's script accepted")
            << 0 << white << QByteArray() << scriptBody << 1 << valid << QStringLiteral("Meeting notes")
            << from + "Accepted because of WHITELIST.";
        QTest::newRow("#2 trusted sender's script rejected")
            << 2 << white << QByteArray() << scriptBody << 1 << rejected
            << QStringLiteral("[SCRIPT]Meeting notes") << from + "Rejected because of SCRIPTS.";
        QTest::newRow("#1 base64 text goes on, tagged")
            << 0 << none << b64Header << plainBody.toBase64() << 1 << pending
            << QStringLiteral("[B64]Meeting notes") << from + "Passed, placed in PENDING.";
        QTest::newRow("#1 base64 then words: both tags")
            << 0 << none << b64Header << wordsBody.toBase64() << 1 << rejected
            << QStringLiteral("[WORDS][B64]Meeting notes") << from + "Rejected because of WORDS or PHRASES.";
        QTest::newRow("#2 base64 is obfuscation")
            << 2 << none << b64Header << plainBody.toBase64() << 1 << rejected
            << QStringLiteral("[B64]Meeting notes") << from + "Rejected because of OBFUSCATION.";
    }
    void verdicts() {
        QFETCH(int, order);
        QFETCH(QStringList, lists);
        QFETCH(QByteArray, extraHeaders);
        QFETCH(QByteArray, body);
        QFETCH(int, action);
        QFETCH(int, table);
        QFETCH(QString, topic);
        QFETCH(QString, status);

        Fixture f;
        QVERIFY(f.dnsListening);
        AppConfig& c = f.env.setup.config;
        c.filterOrder = AppConfig::unpackOrder(static_cast<qint16>(order));
        c.blacklistAction = c.dnsblAction = c.wordsAction =
            AppConfig::unpackAction(static_cast<qint16>(action));
        for (const QString& l : lists) {
            const QString value = l.section(QLatin1Char(':'), 1);
            if (l.startsWith(QStringLiteral("white")))
                QVERIFY(f.lists.addToWhiteList(value, QString()));
            else if (l.startsWith(QStringLiteral("black")))
                QVERIFY(f.lists.addToBlackList(value, QString()));
            else {
                QSqlQuery q(f.store.windowDatabase());
                QVERIFY(q.prepare(QStringLiteral("INSERT INTO Topics (Subject) VALUES (?)")));
                q.addBindValue(value);
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
        }
        const AppStats before = f.env.setup.stats;
        const QString path = f.spool(
            "From: spammer@bad.example\r\nSubject: Meeting notes\r\nDate: today\r\n" + extraHeaders, body);
        f.run(path);

        QVERIFY(!QFile::exists(path));
        QCOMPARE(f.panes.status(),
                 ResearcherPanes::initialStatus() + status + QStringLiteral("\r\n====\r\n"));
        const auto out = f.outcome();
        if (table < 0) {
            QVERIFY(!out);
            QCOMPARE(f.env.setup.stats.totalGood, before.totalGood);
            QCOMPARE(f.env.setup.stats.totalSpam, before.totalSpam);
            return;
        }
        QVERIFY(out);
        QCOMPARE(int(out->first), table);
        QCOMPARE(out->second, topic);
        QCOMPARE(f.env.setup.stats.totalSpam - before.totalSpam,
                 table == int(Table::RejectedEmail) ? 1.0 : 0.0);
        QCOMPARE(f.env.setup.stats.totalGood - before.totalGood, table == int(Table::ValidEmail) ? 1.0 : 0.0);
    }

    void longSubjectCutTo253() {
        Fixture f;
        const QByteArray subject(300, 's');
        f.run(f.spool("From: a@b.example\r\nSubject: " + subject + "\r\nDate: x\r\n", wordsBody));
        const auto out = f.outcome();
        QVERIFY(out);
        QCOMPARE(out->second, QStringLiteral("[WORDS]") + QString(246, QLatin1Char('s')));
    }
};

QTEST_GUILESS_MAIN(tst_Filter)
#include "tst_Filter.moc"
