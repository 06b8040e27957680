#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// The statistics record, in the field order of stats.dat: an overall block and a daily block.
struct AppStats {
    QString firstStarted;
    QByteArray reservedTotals = QByteArray(8, '\0');
    double totalGood = 0;
    double totalSpam = 0;
    double totalGoodBytes = 0;
    double totalSpamBytes = 0;
    QString statsDay;
    QByteArray reservedDaily = QByteArray(8, '\0');
    double todayGood = 0;
    double todaySpam = 0;
    double todayGoodBytes = 0;
    double todaySpamBytes = 0;

    static constexpr int fieldCount = 12;

    // A message size held as text counts by its leading decimal number, 0 when it has none.
    static double leadingNumber(const QString& text);

    bool operator==(const AppStats&) const = default;
};

} // namespace postwarden
