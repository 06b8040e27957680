// Peak memory of a retrieval of very large messages from dovecot: one message holding a single
// 50 MB line, and one 200 MB message of ordinary lines. Each row prints the resident set before
// the retrieval (idle), its peak during the retrieval, and the growth, which must stay within
// 64 MB: a message streams into its spool file and is never held whole in memory.
//
//   bench_memory_upstream

#include "ProcessMemory.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/modUpstream.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "support/DovecotServer.h"
#include "utilities/LogFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace postwarden;
using namespace postwarden::bench;
using namespace postwarden::test;

namespace {

constexpr qint64 allowedGrowth = 64 * megabyte;

QByteArray oneLongLine(qint64 size) {
    QByteArray message = "From: bench@example.com\r\nTo: user@example.com\r\nSubject: one long line\r\n\r\n";
    message += QByteArray(size, 'x');
    message += "\r\n";
    return message;
}

QByteArray manyLines(qint64 size) {
    QByteArray message =
        "From: bench@example.com\r\nTo: user@example.com\r\nSubject: a large message\r\n\r\n";
    const QByteArray line = QByteArray(76, 'y') + "\r\n";
    message.reserve(size + line.size());
    while (message.size() < size)
        message += line;
    return message;
}

QCoro::Task<> fetch(modUpstream* upstream, bool* inOrder) {
    *inOrder = (co_await upstream->pollUpstream()).inOrder();
    QCoreApplication::quit();
}

struct Row {
    qint64 idle = -1;
    qint64 peak = -1;
    qint64 spooled = -1;
    double seconds = -1;
    bool inOrder = false;
    int left = -1;
};

Row measure(qint64 size, QByteArray (*build)(qint64)) {
    Row row;
    DovecotServer server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return row;
    }
    server.addMessage(build(size)); // freed again before the retrieval starts

    QTemporaryDir temp;
    const ProgramDirectory dir(temp.path());
    QDir().mkpath(dir.spoolFolder());
    SystemClock clock;
    LogFile log(dir, clock);
    PollSchedule polling;
    Setup setup(dir, clock, log, polling);
    setup.config.pop3Server = server.host();
    setup.config.pop3UpstreamPort = QString::number(server.port());
    setup.config.userName = server.user();
    setup.config.password = server.password();
    setup.config.maxNewEmails = noEmailLimit;
    MonitorModel monitor;
    modUpstream upstream({dir, log, setup, clock, monitor});

    row.idle = statusFigure("VmRSS:");
    if (!resetPeak())
        std::fprintf(stderr, "cannot reset the peak; it includes the set-up\n");
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(0, [&] { fetch(&upstream, &row.inOrder); });
    QCoreApplication::exec();
    row.seconds = timer.nsecsElapsed() / 1e9;
    row.peak = statusFigure("VmHWM:");
    for (const QFileInfo& info :
         QDir(dir.spoolFolder()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files))
        row.spooled = std::max(row.spooled, info.size());
    row.left = int(server.remaining().size());
    return row;
}

bool print(const char* name, const Row& row) {
    const qint64 growth = row.peak - row.idle;
    const bool ok = row.inOrder && row.left == 0 && row.idle > 0 && growth <= allowedGrowth;
    std::printf("%-28s idle %6.1f MB  peak %6.1f MB  growth %6.1f MB (target: at most 64)  "
                "%6.2f s  spool file %.1f MB  %s\n",
                name, double(row.idle) / megabyte, double(row.peak) / megabyte, double(growth) / megabyte,
                row.seconds, double(row.spooled) / megabyte, ok ? "ok" : "FAILED");
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bool longLine = print("one line of 50 MB", measure(50 * megabyte, oneLongLine));
    const bool large = print("a message of 200 MB", measure(200 * megabyte, manyLines));
    return longLine && large ? 0 : 1;
}
