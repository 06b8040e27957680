#include "platform/Clock.h"

namespace postwarden {

QString Clock::shortDate(const QDate& date) {
    return date.toString(QStringLiteral("MM/dd/yyyy"));
}

QString Clock::generalDateTime(const QDateTime& when) {
    return shortDate(when.date()) + QLatin1Char(' ') + when.time().toString(QStringLiteral("h:mm:ss AP"));
}

QString Clock::shortDate() const {
    return shortDate(now().date());
}

QString Clock::generalDateTime() const {
    return generalDateTime(now());
}

} // namespace postwarden
