// Peak memory while Postwarden reads user files grown far past any sane size: near.txt and
// single.txt of 50 MB each, read as the word filter reads them before a message is scored, and a
// BLs.dat of 2,000,000 lines, read as start-up reads it. Each row prints the resident set before
// the read (idle), its peak during it, the growth and the time the read took; the growth must
// stay within 64 MB. The lists keep their first entries and stop reading, so neither the file's
// size nor its number of lines shows in memory or in start-up time.
//
//   bench_memory_user_files

#include "ProcessMemory.h"
#include "filtering/WordFilter.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

using namespace postwarden;
using namespace postwarden::bench;

namespace {

constexpr qint64 allowedGrowth = 64 * megabyte;

// Writes the file a line at a time through a small buffer, so the bench itself holds little.
// Every line differs, so a list that kept them all would grow with the file.
bool writeLines(const QString& path, qint64 lines, qint64 bytes,
                const std::function<QByteArray(qint64)>& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer;
    qint64 written = 0;
    for (qint64 i = 0; (lines < 0 || i < lines) && (bytes < 0 || written < bytes); ++i) {
        const QByteArray next = line(i);
        buffer += next;
        written += next.size();
        if (buffer.size() >= megabyte) {
            if (file.write(buffer) != buffer.size())
                return false;
            buffer.clear();
        }
    }
    return file.write(buffer) == buffer.size();
}

struct Row {
    qint64 idle = -1;
    qint64 peak = -1;
    double seconds = -1;
    QString outcome;
};

Row measure(const std::function<QString()>& read) {
    Row row;
    row.idle = statusFigure("VmRSS:");
    if (!resetPeak())
        std::fprintf(stderr, "cannot reset the peak; it includes the set-up\n");
    QElapsedTimer timer;
    timer.start();
    row.outcome = read();
    row.seconds = double(timer.nsecsElapsed()) / 1e9;
    row.peak = statusFigure("VmHWM:");
    return row;
}

bool print(const char* name, const Row& row, bool usable) {
    const qint64 growth = row.peak - row.idle;
    const bool ok = usable && row.idle > 0 && growth <= allowedGrowth;
    std::printf("%-30s idle %6.1f MB  peak %6.1f MB  growth %6.1f MB (target: at most 64)  %6.2f s  %s  %s\n",
                name, double(row.idle) / megabyte, double(row.peak) / megabyte, double(growth) / megabyte,
                row.seconds, qPrintable(row.outcome), ok ? "ok" : "FAILED");
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const ProgramDirectory dir(temp.path());
    SystemClock clock;
    LogFile log(dir, clock);
    bool ok = true;

    {
        const auto word = [](qint64 i) { return QByteArray("spamword") + QByteArray::number(i); };
        if (!writeLines(dir.file(QStringLiteral("near.txt")), -1, 50 * megabyte,
                        [&](qint64 i) { return word(i) + '\t' + word(i + 1) + "\r\n"; }) ||
            !writeLines(dir.file(QStringLiteral("single.txt")), -1, 50 * megabyte,
                        [&](qint64 i) { return word(i) + "\r\n"; })) {
            std::fprintf(stderr, "cannot write the word lists\n");
            return 1;
        }
        WordFilter filter(dir);
        Row row = measure([&] {
            // As the filter chain checks a message's words: the lists are read first.
            QByteArray body("A message holding spamword7 near spamword8, and spamword9000.");
            filter.checkWords(body, 50);
            return QStringLiteral("%1 pairs, %2 singles, score %3")
                .arg(filter.pairs().size())
                .arg(filter.singles().size())
                .arg(filter.wordScore());
        });
        ok &= print("near.txt and single.txt, 50 MB", row,
                    filter.pairs().size() == 10001 && filter.singles().size() == 10001);
    }

    {
        const qint64 lines = 2000000;
        if (!writeLines(dir.file(QStringLiteral("BLs.dat")), lines, -1, [&](qint64 i) {
                return (i == lines / 2 ? QByteArray("----")
                                       : "zone" + QByteArray::number(i) + ".example.org") +
                       "\r\n";
            })) {
            std::fprintf(stderr, "cannot write BLs.dat\n");
            return 1;
        }
        PollSchedule polling;
        Setup setup(dir, clock, log, polling);
        Row row = measure([&] {
            setup.loadZoneLists();
            return QStringLiteral("%1 zones in use, %2 in reserve")
                .arg(setup.zones.toBeUsed().size())
                .arg(setup.zones.pickList().size());
        });
        ok &= print("BLs.dat of 2,000,000 lines", row, !setup.zones.toBeUsed().isEmpty());
    }
    return ok ? 0 : 1;
}
