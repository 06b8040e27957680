// The DNSBL check of one message with five addresses and three zones, against a name server
// that answers every query after 50 ms. Asked one after another, that would take 750 ms.
#include "filtering/BodyCapture.h"
#include "filtering/DnsblCheck.h"
#include "filtering/ResearcherPanes.h"
#include "platform/CaresResolver.h"
#include "support/ScriptedDnsServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace postwarden;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::ScriptedDnsServer dns;
    dns.delayMs = 50;
    constexpr int rounds = 20;
    // Each round asks about addresses of its own, so that no answer comes from the cache of
    // recent answers.
    for (int i = 0; i < rounds; ++i)
        dns.listed.insert("5.0." + QByteArray::number(i) + ".10.zone-b.test");
    if (!dns.listen())
        return 1;
    CaresResolver resolver(dns.address(), dns.port());
    test::TestEnvironment env;
    for (const char* z : {"zone-a.test", "zone-b.test", "zone-c.test"})
        env.setup.zones.addToBeUsed(QLatin1String(z));
    env.setup.config.dnsblThreshold = 100; // every address is scored
    ResearcherPanes panes;
    DnsblCheck check({env.setup, resolver, panes});
    check.setRetrievalPeer(QStringLiteral("192.0.2.1"));

    QDir().mkpath(env.dir.spoolFolder());
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const QByteArray net = "10." + QByteArray::number(i) + ".0.";
        const QByteArray message = "+OK\r\n"
                                   "Received: from a (a [" +
                                   net + "1]) by b\r\nReceived: from c ([" + net +
                                   "2])\r\n"
                                   "Received: from d ([" +
                                   net + "3])\r\nReceived: from e ([" + net +
                                   "4])\r\n"
                                   "Received: from f ([" +
                                   net + "5]) by mail (192.0.2.1)\r\nSubject: x\r\n\r\nbody\r\n.\r\n";
        env.writeFile(QStringLiteral("incoming/m.txt"), message);
        const QString path = env.path(QStringLiteral("incoming/m.txt"));
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(check.checkDnsbl(path));
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s", qPrintable(panes.results()));
    std::printf("5 addresses x 3 zones, 50 ms per answer: median %.1f ms per message, worst %.1f ms "
                "(one after another: 750 ms; target < 100 ms), %d queries\n",
                times[times.size() / 2], times.back(), dns.queries);
    return 0;
}
