/*
 * Checks the blocklist lookup from message text to verdict, using local name servers in place of
 * public lists. DnsblCheck picks addresses out of the text, asks each zone in use for the reversed
 * address, turns the share of listing zones into a percentage and compares the rounded score with
 * the threshold. Results go to ResearcherPanes, problems to scripted message boxes and a log.
 * initTestCase starts the shared servers and resolvers that most tests use, while tests needing
 * delays or other records start their own. Every test that runs a check builds its own Fixture or
 * module, so cached answers do not carry over.
 */
#include "application/UserNotices.h"
#include "filtering/BodyCapture.h"
#include "filtering/DNS.h"
#include "filtering/DnsblAnswer.h"
#include "filtering/DnsblCache.h"
#include "filtering/DnsblCheck.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/sr1module.h"
#include "platform/CaresResolver.h"
#include "support/DnsmasqServer.h"
#include "support/ScriptedDnsServer.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <memory>

using namespace postwarden;

namespace {

// A check wired to a fresh program directory and the test's name server.
struct Fixture {
    // The default peer gives the check a mail server address from the start, so getMailIP has no
    // need to open a connection. Pass an empty peer to test the connection itself.
    explicit Fixture(DnsResolver& resolver, QString peer = QStringLiteral("192.0.2.1"))
        : check({env.setup, resolver, panes, UserNotices::forFiltering(env.boxes), &env.log}) {
        check.setRetrievalPeer(peer);
        for (const char* zone : {"one.test", "two.test", "three.test"})
            env.setup.zones.addToBeUsed(QLatin1String(zone));
        // With three zones in use one listing gives 33, so at 30 a single zone is enough for a
        // verdict of listed.
        env.setup.config.dnsblThreshold = 30;
    }
    // Runs the event loop until the coroutine has finished, which lets a test treat the scan as an
    // ordinary call.
    int scan(const QString& text) { return QCoro::waitFor(check.testIPs(text)); }
    // With a single zone the score can only be 0 or 100, so a row's outcome depends on that zone's
    // answer alone.
    void useOnlyZone(const QString& zone) {
        for (const QString& z : env.setup.zones.toBeUsed())
            env.setup.zones.removeToBeUsed(z);
        env.setup.zones.clear();
        env.setup.zones.addToBeUsed(zone);
    }

    // The order of these members matters: check is built from references to env and panes, so it
    // has to be declared after them. It is then also destroyed before them.
    test::TestEnvironment env;
    ResearcherPanes panes;
    BodyCapture body;
    DnsblCheck check;
};

// Passes look-ups on to the real resolver and counts them.
struct CountingResolver final : DnsResolver {
    explicit CountingResolver(DnsResolver& inner) : inner(inner) {}
    QCoro::Task<std::optional<QHostAddress>> lookupIPv4(QString name,
                                                        std::chrono::milliseconds limit) override {
        // This is a plain function that hands back the inner task, not a coroutine, so the count
        // rises as soon as the lookup is requested. It must be taken before the name is moved away
        // on the next line.
        ++asked[name];
        return inner.lookupIPv4(std::move(name), limit);
    }
    int total() const {
        int n = 0;
        for (int c : asked)
            n += c;
        return n;
    }
    // Held by reference and not owned, so the wrapped resolver must outlive this one.
    DnsResolver& inner;
    QHash<QString, int> asked;
};

// Builds the exact results line expected for one address, line end included, so that several lines
// can be added up and compared with the whole pane.
QString line(const QString& address, const QString& score) {
    return address + QStringLiteral("'s score is ") + score + QStringLiteral(" (the lower the better).\r\n");
}

} // namespace

class tst_DnsblCheck final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        if (!test::DnsmasqServer::available()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("dnsmasq is missing");
            QSKIP("dnsmasq is missing");
        }
        // 10.1.2.3 is listed by one zone of three, 20.1.2.3 by two, 30.0.0.1 by all three
        // (with different listing codes: each counts).
        QVERIFY2(
            dns.start(
                {QStringLiteral("3.2.1.10.one.test,127.0.0.2"), QStringLiteral("3.2.1.20.one.test,127.0.0.2"),
                 QStringLiteral("3.2.1.20.two.test,127.0.0.10"),
                 QStringLiteral("1.0.0.30.one.test,127.0.0.2"), QStringLiteral("1.0.0.30.two.test,127.0.0.3"),
                 QStringLiteral("1.0.0.30.three.test,127.1.0.9")},
                {QStringLiteral("one.test"), QStringLiteral("two.test"), QStringLiteral("three.test")}),
            qPrintable(dns.error()));
        // The resolver can be made only now, because it takes the address and port of the server
        // that was just started.
        resolver = std::make_unique<CaresResolver>(dns.address(), dns.port());

        // Blocklists answering each way there is, for 10.0.0.9 and 10.0.0.8; silent.test goes on
        // to a name server that never answers.
        QVERIFY(silentServer.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QStringList records;
        for (const char* address : {"9.0.0.10", "8.0.0.10"}) {
            const QString a = QLatin1String(address);
            // Each address gets the same three kinds of answer. The zone empty.test is served too
            // but has no records, which gives the "no such name" case.
            records << a + QStringLiteral(".listed.test,127.0.0.2")
                    << a + QStringLiteral(".refused.test,127.255.255.254")
                    << a + QStringLiteral(".hijacked.test,198.51.100.7");
        }
        QVERIFY2(answers.start(records,
                               {QStringLiteral("listed.test"), QStringLiteral("refused.test"),
                                QStringLiteral("hijacked.test"), QStringLiteral("empty.test")},
                               {QStringLiteral("silent.test,%1").arg(silentServer.localPort())}),
                 qPrintable(answers.error()));
        answersResolver = std::make_unique<CaresResolver>(answers.address(), answers.port());
    }

    // Only a listing code lists (RFC 5782 section 2.1). A refusal code and a foreign address are
    // logged once per zone; only the refusal is told to the user, once.
    void answersAsTheListsMeanThem_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("told");
        QTest::newRow("127.0.0.2 lists") << QStringLiteral("listed.test") << true << QString() << false;
        QTest::newRow("127.255.255.254 is a refusal")
            << QStringLiteral("refused.test") << false << QStringLiteral("answered 127.255.255.254") << true;
        QTest::newRow("198.51.100.7 is ignored")
            << QStringLiteral("hijacked.test") << false << QStringLiteral("answered 198.51.100.7") << false;
        QTest::newRow("no such name") << QStringLiteral("empty.test") << false << QString() << false;
        QTest::newRow("no answer in time") << QStringLiteral("silent.test") << false << QString() << false;
    }
    void answersAsTheListsMeanThem() {
        QFETCH(QString, zone);
        QFETCH(bool, listed);
        QFETCH(QString, logged);
        QFETCH(bool, told);
        Fixture f(*answersResolver);
        f.useOnlyZone(zone);
        // A single listing zone gives exactly 100, which still counts as listed, since a score
        // equal to the threshold reaches it.
        f.env.setup.config.dnsblThreshold = 100;
        // Two messages of two addresses each: four answers from the zone.
        for (const char* text : {"Received: [10.0.0.9] [10.0.0.8]", "Received: [10.0.0.8] [10.0.0.9]"}) {
            f.panes.setInput(QLatin1String(text));
            // scoreAddresses takes its text from the input pane, so setInput has to come first in
            // each round.
            QCOMPARE(QCoro::waitFor(f.check.scoreAddresses()), listed);
            QCOMPARE(f.panes.dnsblScore, listed ? 100 : 0);
        }
        const QByteArray log = f.env.logText();
        // The count runs over both messages, so a warning repeated for the second address or the
        // second message would give 2 or more here.
        QCOMPARE(log.count("The blocklist " + zone.toLatin1()), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged.toLatin1()), log.constData());
        QCOMPARE(f.env.boxes.shown.size(), told ? 1 : 0);
        // Only the refused.test row sets told, which is why the expected text can name that zone
        // directly.
        if (told) {
            QVERIFY(f.env.boxes.shown.first().text.startsWith(
                QStringLiteral("The blocklist refused.test refuses the queries of your DNS resolver (it "
                               "answered 127.255.255.254).")));
        }
    }

    void scan_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("results");
        QTest::newRow("received line") << QStringLiteral("Received: from x ([10.1.2.3])\r\n") << 30 << 33
                                       << line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33"));
        QTest::newRow("two of three below 100") << QStringLiteral("from 20.1.2.3 by") << 100 << 67
                                                << line(QStringLiteral("20.1.2.3"), QStringLiteral("66.67"));
        QTest::newRow("unlisted") << QStringLiteral("[192.0.2.77]") << 30 << 0
                                  << line(QStringLiteral("192.0.2.77"), QStringLiteral("00.00"));
        QTest::newRow("all zones") << QStringLiteral("x 30.0.0.1;") << 30 << 100
                                   << line(QStringLiteral("30.0.0.1"), QStringLiteral("100.00"));
        // Candidates that fail the address check leave no results line at all, while an unlisted
        // address leaves one with 00.00. That is how these rows tell rejected from not listed.
        QTest::newRow("version number rejected")
            << QStringLiteral("MSHTML 6.00.2600.0000 here") << 30 << 0 << QString();
        QTest::newRow("first dot too far") << QStringLiteral("id 1234.5.6.7") << 30 << 0 << QString();
        QTest::newRow("no address") << QStringLiteral("Subject: v1.2 of the 3rd.. thing") << 30 << 0
                                    << QString();
        // The first address is the mail server's own, set in scan(). It gets no line, and the scan
        // goes on to the next one.
        QTest::newRow("own mail server not scored")
            << QStringLiteral("by 192.0.2.1 from 10.1.2.3") << 30 << 33
            << line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33"));
        QTest::newRow("stops at the first address reaching the threshold")
            << QStringLiteral("a 10.1.2.3 b 20.1.2.3 c 30.0.0.1") << 30 << 33
            << line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33"));
        QTest::newRow("goes on below the threshold")
            << QStringLiteral("a 10.1.2.3 b 20.1.2.3 c 30.0.0.1") << 50 << 67
            << line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33")) +
                   line(QStringLiteral("20.1.2.3"), QStringLiteral("66.67"));
        // Cut to 17 characters, the candidate still ends in a part of 11 digits, so it is rejected
        // and leaves no line.
        QTest::newRow("candidate capped at 17 characters")
            << QStringLiteral("1.2.3.4444444444444444") << 30 << 0 << QString();
        // The empty first part does not disqualify the candidate. It is looked up, found in no
        // zone and reported with 00.00.
        QTest::newRow("empty parts pass and do not resolve")
            << QStringLiteral("x .1.2.3 y") << 30 << 0
            << line(QStringLiteral(".1.2.3"), QStringLiteral("00.00"));
    }
    void scan() {
        QFETCH(QString, text);
        QFETCH(int, threshold);
        QFETCH(int, score);
        QFETCH(QString, results);
        Fixture f(*resolver);
        f.panes.mailServerIP = QStringLiteral(" 192.0.2.1 ");
        f.env.setup.config.dnsblThreshold = static_cast<qint16>(threshold);
        // A new results pane holds a greeting line; without clearing it the exact comparison below
        // would fail.
        f.panes.clearResults();
        QCOMPARE(f.scan(text), score);
        QCOMPARE(f.panes.dnsblScore, score);
        QCOMPARE(f.panes.results(), results);
    }

    // The product's own score and verdict for a share that lies on a half: the threshold, not
    // the rounding of the test, decides. With eight zones in use, 1 listing is 12.50 % and scores
    // 12 (halves go to the even neighbour), 3 score 38, 5 score 62.
    void scoreOnAHalfAndTheVerdict_data() {
        QTest::addColumn<int>("listing");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("score");
        QTest::addColumn<bool>("listed");
        QTest::newRow("1 of 8, threshold 12") << 1 << 12 << 12 << true;
        QTest::newRow("1 of 8, threshold 13") << 1 << 13 << 12 << false;
        QTest::newRow("3 of 8, threshold 38") << 3 << 38 << 38 << true;
        // The share is 62.50 and the score 62, one short of 63. Rounding halves upwards would give
        // 63 and turn the verdict round.
        QTest::newRow("5 of 8, threshold 63") << 5 << 63 << 62 << false;
        QTest::newRow("5 of 8, threshold 62") << 5 << 62 << 62 << true;
    }
    void scoreOnAHalfAndTheVerdict() {
        QFETCH(int, listing);
        QFETCH(int, threshold);
        QFETCH(int, score);
        QFETCH(bool, listed);
        test::ScriptedDnsServer dns;
        const QStringList zones = {"one.test",  "two.test", "three.test", "four.test",
                                   "five.test", "six.test", "seven.test", "eight.test"};
        for (int i = 0; i < listing; ++i)
            dns.listed.insert(QByteArray("7.0.0.10.") + zones.at(i).toLatin1());
        QVERIFY(dns.listen());
        CaresResolver r(dns.address(), dns.port());
        Fixture f(r);
        // Fixture has already added the first three names, so adding from index 3 on brings the
        // total to eight, the number the percentages rest on.
        for (const QString& zone : zones.mid(3))
            f.env.setup.zones.addToBeUsed(zone);
        f.env.setup.config.dnsblThreshold = static_cast<qint16>(threshold);
        f.panes.setInput(QStringLiteral("Received: from x ([10.0.0.7])\r\n"));
        f.panes.clearResults();
        QCOMPARE(QCoro::waitFor(f.check.scoreAddresses()), listed);
        QCOMPARE(f.panes.dnsblScore, score);
    }

    // Five addresses of three zones each against a server that answers after 300 ms: the
    // results come in the order of the text, in about one answer's time.
    void addressesAreLookedUpTogether() {
        test::ScriptedDnsServer slow;
        // The delay separates the possible designs: 15 queries one after another would take 4500
        // ms, and five addresses in turn 1500 ms. The limit below lets through only lookups that
        // overlap across addresses.
        slow.delayMs = 300;
        slow.listed = {"4.0.0.10.two.test"};
        QVERIFY(slow.listen());
        CaresResolver r(slow.address(), slow.port());
        Fixture f(r);
        // No address can reach 100 here, so all five have to be reported.
        f.env.setup.config.dnsblThreshold = 100;
        f.panes.clearResults();
        QElapsedTimer t;
        t.start();
        QCOMPARE(f.scan(QStringLiteral("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5")), 33);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(f.panes.results().count(QStringLiteral("'s score is 00.00")), 4);
        QVERIFY(f.panes.results().startsWith(line(QStringLiteral("10.0.0.1"), QStringLiteral("00.00"))));
        QVERIFY(f.panes.results().contains(line(QStringLiteral("10.0.0.4"), QStringLiteral("33.33")) +
                                           line(QStringLiteral("10.0.0.5"), QStringLiteral("00.00"))));
    }

    // A relay seen again is answered from memory: the same results lines, no second query.
    void secondMessageAsksNoSecondTime() {
        CountingResolver counting(*resolver);
        Fixture f(counting);
        f.env.setup.config.dnsblThreshold = 100;
        const QString text = QStringLiteral("Received: [20.1.2.3] [10.1.2.3] [40.4.4.4]");
        f.panes.clearResults();
        QCOMPARE(f.scan(text), 67);
        const QString first = f.panes.results();
        QCOMPARE(first, line(QStringLiteral("20.1.2.3"), QStringLiteral("66.67")) +
                            line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33")) +
                            line(QStringLiteral("40.4.4.4"), QStringLiteral("00.00")));
        QCOMPARE(counting.total(), 9);
        f.panes.clearResults();
        QCOMPARE(f.scan(text), 67);
        QCOMPARE(f.panes.results(), first);
        QCOMPARE(counting.total(), 9);
        // The early stop is unchanged: the first address reaches the threshold on its own.
        f.env.setup.config.dnsblThreshold = 60;
        f.panes.clearResults();
        QCOMPARE(f.scan(text), 67);
        QCOMPARE(f.panes.results(), line(QStringLiteral("20.1.2.3"), QStringLiteral("66.67")));
        QCOMPARE(counting.total(), 9);
    }

    void cachedAnswersExpire() {
        CountingResolver counting(*resolver);
        // Cached answers live for 300 ms here, so that expiry can be seen within the test. The
        // second call below has to come within that time of the first for the count to stay at 1.
        sr1module module(counting, UserNotices::forFiltering(boxes), std::chrono::milliseconds(300));
        const QStringList zones{QStringLiteral("one.test"), QStringLiteral("two.test")};
        // countListings expects the address already reversed and returns the number of listing
        // zones as text.
        QCOMPARE(QCoro::waitFor(module.countListings(QStringLiteral("3.2.1.20"), zones)),
                 QStringLiteral("2"));
        QCOMPARE(QCoro::waitFor(module.countListings(QStringLiteral("3.2.1.20"), zones)),
                 QStringLiteral("2"));
        // The lookup name ends in a dot, which marks it as complete so that no search domain is
        // appended. The counter's keys carry that dot too.
        QCOMPARE(counting.asked.value(QStringLiteral("3.2.1.20.one.test.")), 1);
        // Waiting 400 ms passes the 300 ms lifetime, so the next call has to ask both zones again.
        QTest::qWait(400);
        QCOMPARE(QCoro::waitFor(module.countListings(QStringLiteral("3.2.1.20"), zones)),
                 QStringLiteral("2"));
        QCOMPARE(counting.asked.value(QStringLiteral("3.2.1.20.one.test.")), 2);
        QCOMPARE(counting.asked.value(QStringLiteral("3.2.1.20.two.test.")), 2);
    }

    void cacheStaysBounded() {
        DnsblCache cache(std::chrono::minutes(5), 3);
        for (const char* name : {"a", "b", "c", "d"})
            cache.store(QLatin1String(name), true);
        // With room for 3, storing 4 names must push something out. Which old entry goes is left
        // open; only the newest is required to remain.
        QVERIFY(cache.size() <= 3);
        QCOMPARE(cache.find(QStringLiteral("d")), std::optional<bool>(true));
        // Storing a known name again replaces its answer, so a changed listing is not hidden by
        // the older entry.
        cache.store(QStringLiteral("d"), false);
        QCOMPARE(cache.find(QStringLiteral("d")), std::optional<bool>(false));
    }

    void noZonesScoresZeroWithoutLookups() {
        Fixture f(*resolver);
        for (const QString& z : f.env.setup.zones.toBeUsed())
            f.env.setup.zones.removeToBeUsed(z);
        f.env.setup.zones.clear();
        f.panes.clearResults();
        QCOMPARE(f.scan(QStringLiteral("30.0.0.1")), 0);
        // With no zones the share would be 0 divided by 0. It has to come out as 00.00, and the
        // address still gets its line.
        QCOMPARE(f.panes.results(), line(QStringLiteral("30.0.0.1"), QStringLiteral("00.00")));
    }

    // The edges of the two ranges.
    void answerKinds_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<DnsblAnswer::Kind>("kind");
        // An empty answer, a refusal and a foreign address all leave the score alone, but they are
        // separate kinds because only the last two lead to a log entry.
        QTest::newRow("none") << QString() << DnsblAnswer::Kind::NotListed;
        QTest::newRow("127.0.0.0") << QStringLiteral("127.0.0.0") << DnsblAnswer::Kind::Listed;
        QTest::newRow("127.255.254.255") << QStringLiteral("127.255.254.255") << DnsblAnswer::Kind::Listed;
        QTest::newRow("127.255.255.0") << QStringLiteral("127.255.255.0") << DnsblAnswer::Kind::Refused;
        QTest::newRow("127.255.255.255") << QStringLiteral("127.255.255.255") << DnsblAnswer::Kind::Refused;
        QTest::newRow("126.255.255.255") << QStringLiteral("126.255.255.255") << DnsblAnswer::Kind::Ignored;
        QTest::newRow("128.0.0.2") << QStringLiteral("128.0.0.2") << DnsblAnswer::Kind::Ignored;
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << DnsblAnswer::Kind::Ignored;
    }
    void answerKinds() {
        QFETCH(QString, address);
        QFETCH(DnsblAnswer::Kind, kind);
        // The empty row becomes an optional without a value, not an optional holding a null
        // address, since that is how a failed lookup arrives.
        const std::optional<QHostAddress> answer =
            address.isEmpty() ? std::nullopt : std::optional<QHostAddress>(QHostAddress(address));
        QCOMPARE(DnsblAnswer::classify(answer), kind);
    }

    void scoresAndRounding_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("zones");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("rounded");
        QTest::newRow("none") << 0 << 3 << QStringLiteral("00.00") << 0;
        QTest::newRow("one of three") << 1 << 3 << QStringLiteral("33.33") << 33;
        QTest::newRow("all") << 3 << 3 << QStringLiteral("100.00") << 100;
        QTest::newRow("12.5 to even") << 1 << 8 << QStringLiteral("12.50") << 12;
        // Next to the row above this shows halves going to the even neighbour in both directions:
        // 12.5 falls to 12 while 37.5 rises to 38.
        QTest::newRow("37.5 to even") << 3 << 8 << QStringLiteral("37.50") << 38;
        // Scores below 10 are padded to two digits before the point, so 6.25 is shown as 06.25.
        QTest::newRow("one digit") << 1 << 16 << QStringLiteral("06.25") << 6;
        QTest::newRow("two of three") << 2 << 3 << QStringLiteral("66.67") << 67;
        QTest::newRow("below one") << 1 << 200 << QStringLiteral("00.50") << 0;
    }
    void scoresAndRounding() {
        QFETCH(int, count);
        QFETCH(int, zones);
        QFETCH(QString, shown);
        QFETCH(int, rounded);
        const double p = DnsblCheck::percentage(count, zones);
        QCOMPARE(DnsblCheck::formatScore(p), shown);
        // nearbyint follows the current rounding mode, which by default sends halves to the even
        // number; std::round would give 13 for 12.5.
        QCOMPARE(static_cast<int>(std::nearbyint(p)), rounded);
    }

    void checkDnsblOnSpoolFile() {
        Fixture f(*resolver);
        QDir().mkpath(f.env.path(QStringLiteral("incoming")));
        const QString path = f.env.path(QStringLiteral("incoming/1.txt"));
        const QByteArray header = "+OK\r\nReceived: from x ([10.1.2.3])\x1a by y\r\nSubject: s\r\n\r\n";
        f.env.writeFile(QStringLiteral("incoming/1.txt"), header + "body \x1a stays\r\n.\r\n");
        // captureMessage has to run first: it fills the input pane that scoreAddresses reads,
        // stores the body and rewrites the file's header.
        QVERIFY(f.check.captureMessage(path, f.body));
        QVERIFY(QCoro::waitFor(f.check.scoreAddresses()));
        QByteArray expected = header;
        // Only the header copy is changed, so the comparison below proves two things at once: each
        // Ctrl-Z in the header becomes a blank in the file, and the one in the body is left alone.
        expected.replace('\x1a', ' ');
        QCOMPARE(f.env.readFile(QStringLiteral("incoming/1.txt")), expected + "body \x1a stays\r\n.\r\n");
        // Two blanks are expected, the replaced Ctrl-Z and the one that already followed it.
        QVERIFY(f.panes.input().startsWith(QStringLiteral("+OK\r\nReceived: from x ([10.1.2.3])  by y")));
        QCOMPARE(f.panes.results(), line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33")));
        QCOMPARE(f.body.bodyText, QByteArray("\r\nbody ")); // a Ctrl-Z in the body still ends the text

        // The address scores 33, one below the new threshold. checkDnsbl does capture and scoring
        // in one call, and here it works on the file whose header was already cleaned.
        f.env.setup.config.dnsblThreshold = 34;
        QVERIFY(!QCoro::waitFor(f.check.checkDnsbl(path)));
    }

    void headerOnlyFileIsNotListed() {
        Fixture f(*resolver);
        QDir().mkpath(f.env.path(QStringLiteral("incoming")));
        // All three zones list this address, so a score would give a verdict of listed. The empty
        // line after the header is absent, and that alone must end the check with an error box and
        // false.
        f.env.writeFile(QStringLiteral("incoming/2.txt"), "+OK\r\nReceived: [30.0.0.1]\r\n");
        QVERIFY(!QCoro::waitFor(f.check.checkDnsbl(f.env.path(QStringLiteral("incoming/2.txt")))));
        QVERIFY(f.env.boxes.texts().first().startsWith(QStringLiteral("Message header error in ")));
    }

    void mailServerAddressFromAConnection() {
        QTcpServer pop3;
        QVERIFY(pop3.listen(QHostAddress::LocalHost));
        // The empty peer leaves getMailIP no known address, so it has to connect to the configured
        // server and take the address from that connection.
        Fixture f(*resolver, QString());
        f.env.setup.config.pop3Server = QStringLiteral("localhost");
        f.env.setup.config.pop3UpstreamPort = QString::number(pop3.serverPort());
        QCoro::waitFor(f.check.getMailIP());
        QCOMPARE(f.panes.mailServerIP, QStringLiteral("127.0.0.1"));
        QVERIFY(f.env.boxes.shown.isEmpty());

        // With the listener closed the same port refuses the connection, which produces the error
        // box.
        pop3.close();
        QCoro::waitFor(f.check.getMailIP());
        QCOMPARE(f.env.boxes.texts(),
                 QStringList{QStringLiteral("Cannot lookup your mail server's I.P. address!")});
        QCOMPARE(f.env.boxes.shown[0].title, QStringLiteral("Error"));
        QCOMPARE(f.panes.mailServerIP, QStringLiteral("127.0.0.1")); // kept from before

        f.check.setRetrievalPeer(QStringLiteral("198.51.100.4")); // this poll's retrieval connection
        QCoro::waitFor(f.check.getMailIP());
        // The listener is still closed, so this address can only have come from the peer; a known
        // peer also takes the place of the address kept before.
        QCOMPARE(f.panes.mailServerIP, QStringLiteral("198.51.100.4"));
    }

    void researcherGo() {
        Fixture f(*resolver);
        f.panes.setInput(QStringLiteral("10.1.2.3"));
        QCoro::waitFor(f.check.go());
        QCOMPARE(f.panes.results(), line(QStringLiteral("10.1.2.3"), QStringLiteral("33.33")));
        QCOMPARE(f.env.boxes.texts(), QStringList{QStringLiteral("Done!")});

        f.panes.setInput(QStringLiteral("nothing here"));
        QCoro::waitFor(f.check.go());
        // Text without an address must leave the pane empty, which shows that go() removes the
        // results of the run before.
        QCOMPARE(f.panes.results(), QString());
    }

    void statusPaneKeepsItsNewest() {
        ResearcherPanes panes;
        QCOMPARE(panes.status(), QStringLiteral("Status of mesage will appear here, please wait...\r\n"));
        QCOMPARE(panes.results(), QStringLiteral("Results will be displayed here.\r\n"));
        const QString entry = QStringLiteral("From: a@b\r\nPassed, placed in PENDING.");
        // Adds enough entries to force old ones out. The newest must survive whole, with its
        // number 1999 and the separator line.
        for (int i = 0; i < 2000; ++i)
            panes.showStatus(entry + QString::number(i));
        QVERIFY(panes.status().size() <= ResearcherPanes::statusLimit + 10);
        QVERIFY(panes.status().endsWith(entry + QStringLiteral("1999\r\n====\r\n")));
        const QString huge(40000, QLatin1Char('x'));
        panes.showStatus(huge);
        // A single large entry is shown uncut, and all older ones give way to it.
        QCOMPARE(panes.status(), huge + QStringLiteral("\r\n====\r\n"));
        panes.resetPanes();
        QCOMPARE(panes.status(), ResearcherPanes::initialStatus());
    }

    void resolveAddress() {
        test::DnsmasqServer named;
        QVERIFY(
            named.start({QStringLiteral("pop.example.test,192.0.2.55")}, {QStringLiteral("example.test")}));
        CaresResolver r(named.address(), named.port());
        QCOMPARE(QCoro::waitFor(DNS::resolveAddress(r, QStringLiteral("pop.example.test"))),
                 QStringLiteral("192.0.2.55"));
        // An unknown name gives the loopback address instead of an empty string, so a caller
        // cannot tell a failed lookup from a name that really points to 127.0.0.1.
        QCOMPARE(QCoro::waitFor(DNS::resolveAddress(r, QStringLiteral("nope.example.test"))),
                 QStringLiteral("127.0.0.1"));
    }

  private:
    // Built once in initTestCase and shared by the tests. Each server is declared before the
    // resolver that uses it, so on destruction the resolver goes first.
    test::DnsmasqServer dns;
    std::unique_ptr<CaresResolver> resolver;
    QUdpSocket silentServer;
    test::DnsmasqServer answers;
    std::unique_ptr<CaresResolver> answersResolver;
    // Used by cachedAnswersExpire, which builds its module without a Fixture; the Fixture tests
    // look at the boxes in their own environment.
    test::ScriptedMessageBoxes boxes;
};

// Creates a QCoreApplication without any window system, which supplies the event loop that
// waitFor, qWait and the sockets need.
QTEST_GUILESS_MAIN(tst_DnsblCheck)
#include "tst_DnsblCheck.moc"
