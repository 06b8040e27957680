// BLs.dat is a file the user edits, or that something damaged. Whatever it holds, reading it
// keeps to its limits, leaves out no line that fits them, keeps both lists sorted, and what is
// read and saved reads back the same.

#include "settings/ZoneLists.h"

#include <QByteArray>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::ZoneLists;

namespace {

bool sortedCaseBlind(const QStringList& list) {
    for (qsizetype i = 1; i < list.size(); ++i) {
        if (list.at(i - 1).compare(list.at(i), Qt::CaseInsensitive) > 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    ZoneLists zones;
    const ZoneLists::Reading reading = zones.readFile(content);
    if (reading.cutAtBytes != (content.size() > ZoneLists::maxBytes))
        std::abort();
    if (!sortedCaseBlind(zones.toBeUsed()) || !sortedCaseBlind(zones.pickList()))
        std::abort();

    // Every entry is one line of the file within the limit: no line end, no Ctrl-Z, no separator.
    qsizetype bytes = 0;
    for (const QStringList& list : {zones.toBeUsed(), zones.pickList()}) {
        for (const QString& zone : list) {
            if (zone.size() > ZoneLists::maxLineBytes || zone.contains(QLatin1Char('\r')) ||
                zone.contains(QLatin1Char('\n')) || zone.contains(QChar(26)) || zone == QLatin1String("----"))
                std::abort();
            bytes += zone.size() + 1;
        }
    }
    if (bytes > content.size() + 1) // the last line may lack its end
        std::abort();
    const qsizetype lines = zones.toBeUsed().size() + zones.pickList().size();
    if (lines + reading.longLines > content.size() + 1)
        std::abort();
    if (!reading.cutAtBytes && reading.longLines == 0 &&
        !ZoneLists::notice(QStringLiteral("BLs.dat"), reading).isEmpty())
        std::abort();

    // Saved and read again: the same lists, as long as the reserve is not all that was read.
    if (!zones.toBeUsed().isEmpty()) {
        const QByteArray saved = zones.toFile();
        ZoneLists again;
        const ZoneLists::Reading second = again.readFile(saved);
        if (saved.size() <= ZoneLists::maxBytes &&
            (second.longLines != 0 || again.toBeUsed() != zones.toBeUsed() ||
             again.pickList() != zones.pickList()))
            std::abort();
    }
    return 0;
}
