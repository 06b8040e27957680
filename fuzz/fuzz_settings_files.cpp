// Any bytes as config.dat, stats.dat or BLs.dat: decoding never crashes, and what decodes
// whole encodes to a record that reads back the same. config.dat's flags, actions and order are
// written in their two canonical values, so a stored 1 in a flag comes back as 0.

#include "settings/ConfigFile.h"
#include "settings/StatsFile.h"
#include "settings/ZoneLists.h"

#include <cstdlib>

using namespace postwarden;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    AppConfig config;
    QByteArray storedPassword;
    if (ConfigFile::decode(bytes, config, storedPassword) == AppConfig::fieldCount) {
        const QByteArray again = ConfigFile::encode(config, storedPassword);
        AppConfig back;
        QByteArray backPassword;
        if (again.size() > bytes.size() || ConfigFile::decode(again, back, backPassword) != AppConfig::fieldCount ||
            ConfigFile::encode(back, backPassword) != again)
            std::abort();
    }

    AppStats stats;
    if (StatsFile::decode(bytes, stats) == AppStats::fieldCount) {
        if (!bytes.startsWith(StatsFile::encode(stats)))
            std::abort();
    }

    ZoneLists zones;
    zones.readFile(bytes);
    return 0;
}
