// "Why?" in the database window, on messages the real chain filed: the words that rejected a
// message, the zone of a real name server (dnsmasq) that listed its address, the detector and
// its pattern; and the reason staying with its record through the window's commands.

#include "application/DatabaseCommands.h"
#include "application/OnlineHelp.h"
#include "platform/CaresResolver.h"
#include "store/VerdictReasons.h"
#include "support/ChainFixture.h"
#include "support/DnsmasqServer.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

using View = DatabaseCommands::View;

namespace {

// The chain with two zones in use, of which one lists 10.1.2.3, and word lists of the test's
// own; the database window's commands on the same store.
struct Fixture {
    Fixture()
        : started(dns.start({QStringLiteral("3.2.1.10.one.test,127.0.0.2")},
                            {QStringLiteral("one.test"), QStringLiteral("two.test")})),
          resolver(dns.address(), dns.port()), chain(resolver, QStringLiteral("192.0.2.1")),
          help(chain.env.boxes, chain.env.opener, QString(), chain.env.path(QStringLiteral("help"))),
          commands({chain.env.dir, chain.store, chain.filing, chain.lists, chain.env.setup, chain.env.boxes,
                    chain.env.opener, help, chain.env.clock, chain.env.log}) {
        AppConfig& config = chain.env.setup.config;
        config.dnsblThreshold = 30;
        config.filterScripts = true;
        chain.env.setup.zones.clear();
        chain.env.setup.zones.addToBeUsed(QStringLiteral("one.test"));
        chain.env.setup.zones.addToBeUsed(QStringLiteral("two.test"));
        chain.env.writeFile(QStringLiteral("single.txt"), "cheap pills\r\n50%1 off\r\n");
        chain.env.writeFile(QStringLiteral("near.txt"), "rolex\treplica\r\n");
    }

    // Files one message through the chain; returns its stored path.
    QString file(const QByteArray& headers, const QByteArray& body) {
        const QString path = chain.spool(QStringLiteral("%1.txt").arg(++count),
                                         "+OK message follows\r\nFrom: Sam <sam@mail.example>\r\nSubject: "
                                         "Hello\r\n" +
                                             headers + "\r\n" + body + "\r\n.\r\n");
        QString stored;
        const auto connection =
            QObject::connect(&chain.queue, &FilingQueue::messageDone,
                             [&](const MessageContext& m, bool) { stored = m.storedPath; });
        QCoro::waitFor(chain.fileMessage(path));
        QObject::disconnect(connection);
        return stored;
    }

    // What "Why?" tells about the first record of a view.
    QString why(View view) {
        if (!commands.chooseView(view))
            return {};
        const qsizetype before = chain.env.boxes.shown.size();
        commands.why();
        if (chain.env.boxes.shown.size() != before + 1)
            return {};
        const auto& shown = chain.env.boxes.shown.last();
        return shown.title == QLatin1String("Why?") ? shown.text : QString();
    }

    DnsmasqServer dns;
    bool started;
    CaresResolver resolver;
    ChainFixture chain;
    OnlineHelp help;
    DatabaseCommands commands;
    int count = 0;
};

} // namespace

class TestWhy final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void namesWhatDecided_data() {
        QTest::addColumn<int>("order"); // the filter order: 1 trusts the lists first, 2 runs the tests first
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<View>("view");
        QTest::addColumn<QStringList>("named");   // lines the answer holds
        QTest::addColumn<QStringList>("unnamed"); // texts it must not hold

        const QByteArray listed = "Received: from x ([10.1.2.3])\r\n";
        const QByteArray unlisted = "Received: from x ([10.9.8.7])\r\n";
        for (int order : {1, 2}) {
            const QByteArray o = order == 1 ? "#1 " : "#2 ";
            QTest::newRow(o + "phrase")
                << order << unlisted << QByteArray("Get cheap pills here") << View::Rejected
                << QStringList{"Rejected because of WORDS or PHRASES.",
                               "phrase \"cheap pills\" (single.txt) scores 11", "score 11 in "}
                << QStringList{"rolex", "RBL"};
            // A phrase is shown as the list holds it, whatever it looks like.
            QTest::newRow(o + "phrase with a percent sign")
                << order << unlisted << QByteArray("Now 50%1 off") << View::Rejected
                << QStringList{"phrase \"50%1 off\" (single.txt) scores 8"} << QStringList{"scores %"};
            QTest::newRow(o + "pair")
                << order << QByteArray() << QByteArray("A Rolex, a fine replica.") << View::Rejected
                << QStringList{"Rejected because of WORDS or PHRASES.",
                               "pair \"rolex\" near \"replica\" (near.txt) scores 12"}
                << QStringList{"cheap pills"};
            // Listed by one zone of the two: the one that listed it is named, the other is not.
            QTest::newRow(o + "zone")
                << order << listed << QByteArray("Get cheap pills here") << View::Rejected
                << QStringList{"Rejected because of RBL.",
                               "10.1.2.3 listed by one.test (1 of 2 zones in use)",
                               "score 50 %, threshold 30 %"}
                << QStringList{"two.test", "cheap pills"};
            QTest::newRow(o + "detector")
                << order << QByteArray()
                << QByteArray("<html><body onload=x><SCRIPT>go()</SCRIPT></body></html>") << View::Rejected
                << QStringList{"Rejected because of SCRIPTS.", "detector SCRIPT found \"<script\""}
                << QStringList{};
            QTest::newRow(o + "nothing fired")
                << order << unlisted << QByteArray("See you on Monday.") << View::Pending
                << QStringList{"Passed, placed in PENDING.", "no test fired"} << QStringList{"RBL", "WORDS"};
        }
    }

    void namesWhatDecided() {
        QFETCH(int, order);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(View, view);
        QFETCH(QStringList, named);
        QFETCH(QStringList, unnamed);
        Fixture f;
        QVERIFY2(f.started, qPrintable(f.dns.error()));
        f.chain.env.setup.config.filterOrder =
            order == 1 ? FilterOrder::TrustFirst : FilterOrder::SpamTestsFirst;
        QVERIFY(!f.file(headers, body).isEmpty());
        const QString why = f.why(view);
        for (const QString& line : named)
            QVERIFY2(why.contains(line), qPrintable(line + QStringLiteral(" is missing from:\n") + why));
        for (const QString& text : unnamed)
            QVERIFY2(!why.contains(text), qPrintable(text + QStringLiteral(" is named in:\n") + why));
    }

    // The reason stays with a message the user validates, and goes with one the user deletes;
    // a record filed without a reason says so.
    void reasonFollowsTheWindowsCommands() {
        Fixture f;
        QVERIFY2(f.started, qPrintable(f.dns.error()));
        const QString kept = f.file({}, "Get cheap pills here");
        const QString deleted = f.file({}, "More cheap pills");
        VerdictReasons reasons(f.chain.store);
        QVERIFY(reasons.reasonFor(kept));
        QVERIFY(reasons.reasonFor(deleted));

        QVERIFY(f.commands.chooseView(View::Rejected));
        f.chain.env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
        QCoro::waitFor(f.commands.validate()); // the first record: `kept`
        QCOMPARE(f.chain.store.messageRecords(MessageTable::ValidEmail).size(), 1);
        const auto validated = reasons.reasonFor(kept);
        QVERIFY(validated);
        QCOMPARE(validated->filter, QStringLiteral("Rejected because of WORDS or PHRASES."));

        f.chain.env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
        QCoro::waitFor(f.commands.deleteRecord()); // now the first record: `deleted`
        QVERIFY(f.chain.store.messageRecords(MessageTable::RejectedEmail).isEmpty());
        QVERIFY(!reasons.reasonFor(deleted));
        QVERIFY(reasons.reasonFor(kept));

        QString byHand = f.chain.spool(QStringLiteral("hand.txt"), "x\r\n");
        QVERIFY(f.chain.filing.fileMessage(MessageTable::PendingEmail, QStringLiteral("hand@example.com"), {},
                                           QStringLiteral("By hand"), QStringLiteral("2024"),
                                           QStringLiteral("10"), byHand));
        QVERIFY(f.why(View::Pending).startsWith(QStringLiteral("No reason was kept")));
    }
};

QTEST_GUILESS_MAIN(TestWhy)
#include "tst_why.moc"
