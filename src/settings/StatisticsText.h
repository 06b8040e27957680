#pragma once

#include "settings/AppStats.h"

#include <QString>

namespace postwarden {

// The statistics as the Tools dialog shows them: eighteen lines, the values of each block
// lined up behind texts 33 characters wide, every line ending in CR LF.
class StatisticsText final {
  public:
    static QString of(const AppStats& stats);
    // A whole count or byte total as plain decimal digits, without separators.
    static QString number(double value);
    // spam / (good + spam) x 100 as "00.00" and "%": two or more digits before the point, two
    // after, halves rounded away from zero. Zero spam reads "00.00%".
    static QString percentage(double good, double spam);
};

} // namespace postwarden
