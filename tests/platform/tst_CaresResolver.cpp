/*
 * Runs CaresResolver against name servers on this machine: dnsmasq with fixed records, and a
 * scripted server that stays silent or answers late. Each look-up goes through lookUp, whose
 * callback fills an Answer on the test's stack, and the tests turn the event loop until the done
 * flags are set before they read an address. An empty optional stands for every result without an
 * address, so an unlisted name, an empty name, a reached time limit and a destroyed resolver look
 * the same to the caller.
 */
#include "platform/CaresResolver.h"
#include "support/DnsmasqServer.h"
#include "support/ScriptedDnsServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <optional>

using namespace postwarden;
using namespace std::chrono_literals;

namespace {

// Collects one look-up's answer; the test waits on it with QTRY_*.
struct Answer {
    bool done = false;
    std::optional<QHostAddress> address;
};

// The callback keeps a reference to answer, so that object has to stay alive until done is set.
void lookUp(DnsResolver& resolver, const QString& name, Answer& answer,
            std::chrono::milliseconds limit = 4000ms) {
    resolver.lookupIPv4(name, limit).then([&answer](std::optional<QHostAddress> a) {
        answer.address = a;
        answer.done = true;
    });
}

// On CI a missing dnsmasq fails the test instead of skipping it, so a run there cannot pass with
// this case left out.
bool requireTool() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace

class tst_CaresResolver final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void answersFromDnsmasq() {
        if (!test::DnsmasqServer::available()) {
            if (requireTool())
                QFAIL("dnsmasq is missing");
            QSKIP("dnsmasq is missing");
        }
        test::DnsmasqServer dns;
        QVERIFY2(dns.start({QStringLiteral("3.2.1.10.bl.test,127.0.0.2"),
                            QStringLiteral("4.2.1.10.bl.test,127.0.0.10")},
                           {QStringLiteral("bl.test")}),
                 qPrintable(dns.error()));
        CaresResolver resolver(dns.address(), dns.port());
        QVERIFY(resolver.isValid());
        Answer listed, other, unlisted, empty;
        lookUp(resolver, QStringLiteral("3.2.1.10.bl.test."), listed);
        lookUp(resolver, QStringLiteral("4.2.1.10.bl.test."), other);
        lookUp(resolver, QStringLiteral("9.9.9.9.bl.test."), unlisted);
        lookUp(resolver, QString(), empty);
        QTRY_VERIFY(listed.done && other.done && unlisted.done && empty.done);
        QCOMPARE(listed.address, std::optional(QHostAddress(QStringLiteral("127.0.0.2"))));
        QCOMPARE(other.address, std::optional(QHostAddress(QStringLiteral("127.0.0.10"))));
        QVERIFY(!unlisted.address);
        QVERIFY(!empty.address);
    }

    void silentServerGivesUpAtTheLimit() {
        test::ScriptedDnsServer dns;
        dns.silent = true;
        QVERIFY(dns.listen());
        CaresResolver resolver(dns.address(), dns.port());
        Answer a, b;
        QElapsedTimer t;
        t.start();
        lookUp(resolver, QStringLiteral("1.0.0.127.quiet.test."), a, 600ms);
        lookUp(resolver, QStringLiteral("2.0.0.127.quiet.test."), b, 600ms);
        QTRY_VERIFY_WITH_TIMEOUT(a.done && b.done, 5000);
        QVERIFY(!a.address && !b.address);
        QVERIFY2(t.elapsed() < 2000, "both look-ups ran at once and stopped at their limit");
        // At least two, one for each name; a higher count is allowed because a query may be sent
        // again.
        QVERIFY(dns.queries >= 2);
    }

    void lookupsRunTogether() {
        test::ScriptedDnsServer dns;
        dns.delayMs = 300;
        dns.listed = {"2.0.0.127.slow.test"};
        QVERIFY(dns.listen());
        CaresResolver resolver(dns.address(), dns.port());
        Answer answers[6];
        QElapsedTimer t;
        t.start();
        // Only i = 2 builds the listed name, 2.0.0.127.slow.test, so answers[2] gets an address
        // and answers[3] must not.
        for (int i = 0; i < 6; ++i)
            lookUp(resolver, QStringLiteral("%1.0.0.127.slow.test.").arg(i), answers[i]);
        QTRY_VERIFY(
            std::all_of(std::begin(answers), std::end(answers), [](const Answer& a) { return a.done; }));
        // One after another, six delays of 300 ms need at least 1800 ms, so ending below 1200 ms
        // shows that they overlapped.
        QVERIFY2(t.elapsed() < 1200, "six look-ups of 300 ms each took as long as one after another");
        QVERIFY(answers[2].address.has_value());
        QVERIFY(!answers[3].address.has_value());
    }

    void resolverGoneWhileWaiting() {
        test::ScriptedDnsServer dns;
        dns.silent = true;
        QVERIFY(dns.listen());
        Answer a;
        {
            CaresResolver resolver(dns.address(), dns.port());
            lookUp(resolver, QStringLiteral("x.quiet.test."), a);
        }
        // No event loop runs after the block, so destroying the resolver must itself complete the
        // waiting look-up, with no address.
        QVERIFY(a.done);
        QVERIFY(!a.address);
    }
};

QTEST_GUILESS_MAIN(tst_CaresResolver)
#include "tst_CaresResolver.moc"
