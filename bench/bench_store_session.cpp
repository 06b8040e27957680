// A mail client's session with the local POP3 server (connect, USER, PASS, STAT, QUIT) runs
// the purge at its start and at its QUIT. Times such sessions with an empty store and with
// 1,000,000 records in RejectedEmail, in one run, and prints the ratio.
// Target: at most 2 times the empty store's session.

#include "servers/StoreMailbox.h"
#include "servers/modDownstream.h"
#include "support/PeerProcess.h"
#include "support/StoreFixture.h"
#include "support/TestClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <cstdio>
#include <memory>

using namespace postwarden;
using namespace postwarden::test;

namespace {
constexpr int sessions = 200;

struct Store {
    StoreFixture f;
    std::unique_ptr<StoreMailbox> mailbox;
    std::unique_ptr<modDownstream> servers;
    quint16 port = 0;
};

// Fills RejectedEmail with `records` rows whose files exist (a thousand files, shared), and
// starts the local servers on it.
bool prepare(Store& s, int records) {
    if (!s.f.store.openDatabase())
        return false;
    QSqlDatabase db = s.f.raw();
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO RejectedEmail (FromAddress, FromAlias, Topic, TimeDate, Size, URI) "
                       "VALUES ('spam@example.org', '', '[WORDS] bench', 'now', 100, ?)"));
    for (int i = 0; i < records; ++i) {
        const QString name = QStringLiteral("r%1.txt").arg(i % 1000);
        if (i < 1000)
            s.f.env.writeFile(name, "+OK\r\nSubject: spam\r\n\r\nbody\r\n.\r\n");
        insert.addBindValue(s.f.env.path(name));
        if (!insert.exec())
            return false;
    }
    db.commit();
    s.f.env.setup.config.userName = QStringLiteral("bench");
    s.f.env.setup.config.password = QStringLiteral("pw");
    s.port = PeerProcess::freePort();
    s.f.env.setup.config.pop3LocalPort = QString::number(s.port);
    s.f.env.setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    s.mailbox = std::make_unique<StoreMailbox>(s.f.store, s.f.filing, s.f.lists);
    s.servers = std::make_unique<modDownstream>(
        modDownstream::Parts{s.f.env.setup.config, s.f.env.log, *s.mailbox, *s.mailbox});
    s.servers->startDownstreamListen();
    // The first purge after the store opens looks at every record: that is start-up's cost.
    QElapsedTimer first;
    first.start();
    s.f.filing.purgeDeleted();
    std::printf("%8d records: first purge after opening %.1f ms\n", records, first.nsecsElapsed() / 1e6);
    return true;
}

bool session(quint16 port) {
    TestClient client;
    if (!client.connectTo(port))
        return false;
    client.takeUntil("\r\n");
    client.send("USER bench\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
    return client.takeUntil("signing off.\r\n").contains("+OK 0 0\r\n") && client.waitClosed();
}

// Median milliseconds per session over `sessions`.
double measure(Store& s) {
    QList<double> times;
    for (int i = 0; i < sessions; ++i) {
        QElapsedTimer t;
        t.start();
        if (!session(s.port))
            return -1;
        times.append(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Store empty;
    Store full;
    if (!prepare(empty, 0) || !prepare(full, 1000000)) {
        std::fprintf(stderr, "could not prepare the stores\n");
        return 1;
    }
    // Taken in turn, so that neither gets a warmer machine.
    double e = 1e9;
    double g = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double a = measure(empty);
        const double b = measure(full);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a session failed\n");
            return 1;
        }
        e = std::min(e, a);
        g = std::min(g, b);
    }
    std::printf("session (connect, USER, PASS, STAT, QUIT), median of %d: empty store %.3f ms, "
                "1,000,000 records in RejectedEmail %.3f ms, ratio %.2f (target <= 2)\n",
                sessions, e, g, g / e);
    return g / e <= 2 ? 0 : 1;
}
