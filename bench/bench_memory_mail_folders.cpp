// Peak memory while the mbox reader takes a hostile 2 GB file, generated as it is read (no disk
// needed): one without any "From " line, and one that is a single line of 2 GB. Each row prints
// the resident set's growth and the time; the growth must stay within 64 MB, whatever the size,
// and the reader must count the oversized message as left out.
//
//   bench_memory_mail_folders

#include "ProcessMemory.h"
#include "utilities/MboxReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <cstdio>
#include <cstring>

using namespace postwarden;
using namespace postwarden::bench;

namespace {
constexpr qint64 allowedGrowth = 64 * megabyte;
constexpr qint64 hostileSize = 2048 * megabyte;

// A read-only device of `size` bytes: header-like lines, or one line with no end.
class HostileMbox final : public QIODevice {
  public:
    HostileMbox(qint64 size, bool oneLine) : m_size(size), m_oneLine(oneLine) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

  protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = qMin(max, m_size - pos());
        static const char line[] = "X-Filler: no separator in sight, for ever and ever\n";
        const qint64 lineLength = qint64(sizeof line - 1);
        for (qint64 i = 0; i < n; ++i)
            data[i] = m_oneLine ? 'y' : line[(pos() + i) % lineLength];
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    qint64 m_size;
    bool m_oneLine;
};
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    bool ok = true;
    for (const bool oneLine : {false, true}) {
        resetPeak();
        const qint64 idle = statusFigure("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        HostileMbox device(hostileSize, oneLine);
        MboxReader reader(device);
        QByteArray message;
        qint64 given = 0;
        while (reader.next(message))
            ++given;
        const qint64 growth = statusFigure("VmHWM:") - idle;
        const bool rowOk = growth <= allowedGrowth && given == 0 && reader.skipped() == 1;
        ok = ok && rowOk;
        std::printf("%-28s growth %6.1f MB  %6.1f s  skipped %lld  %s\n",
                    oneLine ? "2 GB, one line" : "2 GB, no From line", double(growth) / megabyte,
                    double(timer.elapsed()) / 1000, static_cast<long long>(reader.skipped()),
                    rowOk ? "ok" : "FAIL");
    }
    return ok ? 0 : 1;
}
