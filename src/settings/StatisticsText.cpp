#include "settings/StatisticsText.h"

#include <cmath>

namespace postwarden {

namespace {

const QString lineEnd = QStringLiteral("\r\n");

QString block(double good, double spam, double goodBytes, double spamBytes) {
    QString text;
    text +=
        QStringLiteral("           Total email messages: ") + StatisticsText::number(good + spam) + lineEnd;
    text += QStringLiteral("          Number of good emails: ") + StatisticsText::number(good) + lineEnd;
    text += QStringLiteral("                Number of Spams: ") + StatisticsText::number(spam) + lineEnd;
    text += QStringLiteral("      Percentage of spam emails: ") + StatisticsText::percentage(good, spam) +
            lineEnd;
    text += QStringLiteral("               Good email bytes: ") + StatisticsText::number(goodBytes) + lineEnd;
    text += QStringLiteral("                     Spam bytes: ") + StatisticsText::number(spamBytes) + lineEnd;
    text += QStringLiteral("       Percentage of spam bytes: ") +
            StatisticsText::percentage(goodBytes, spamBytes) + lineEnd + lineEnd;
    return text;
}

} // namespace

QString StatisticsText::number(double value) {
    // The counters are whole numbers kept as doubles; a file may still hold a fraction.
    if (value == std::trunc(value) && std::fabs(value) < 1e18)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', 2);
}

QString StatisticsText::percentage(double good, double spam) {
    double percent = 0;
    if (spam != 0 && good + spam != 0)
        percent = std::round(spam / (good + spam) * 100 * 100) / 100;
    if (!std::isfinite(percent))
        percent = 0;
    return QString::asprintf("%05.2f%%", percent);
}

QString StatisticsText::of(const AppStats& s) {
    QString text;
    text += QStringLiteral("        ==== Overall Statistics ====") + lineEnd;
    text += QStringLiteral("             Date first started: ") + s.firstStarted + lineEnd;
    text += block(s.totalGood, s.totalSpam, s.totalGoodBytes, s.totalSpamBytes);
    text += QStringLiteral("        ==== Today's Statistics ====") + lineEnd;
    text += QStringLiteral("                  Today 's date: ") + s.statsDay + lineEnd;
    text += block(s.todayGood, s.todaySpam, s.todayGoodBytes, s.todaySpamBytes);
    return text;
}

} // namespace postwarden
