#pragma once

#include "settings/AppStats.h"

#include <QByteArray>

namespace postwarden {

// The packed layout of stats.dat.
class StatsFile final {
  public:
    static QByteArray encode(const AppStats& stats);
    // Reads one record over `stats`; returns how many of the 12 fields were read whole.
    static int decode(const QByteArray& data, AppStats& stats);
};

} // namespace postwarden
