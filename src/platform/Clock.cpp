#include "platform/Clock.h"

namespace postwarden {

// Formatted by hand: every log entry carries one, and a format string is parsed at each call.
QString Clock::shortDate(const QDate& date) {
    return QString::asprintf("%02d/%02d/%04d", date.month(), date.day(), date.year());
}

QString Clock::generalDateTime(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QString::asprintf("%02d/%02d/%04d %d:%02d:%02d %s", date.month(), date.day(), date.year(), hour,
                             time.minute(), time.second(), time.hour() < 12 ? "AM" : "PM");
}

QString Clock::shortDate() const {
    return shortDate(now().date());
}

QString Clock::generalDateTime() const {
    return generalDateTime(now());
}

} // namespace postwarden
