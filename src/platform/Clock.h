#pragma once

#include <QDateTime>
#include <QString>

namespace postwarden {

// The local clock, behind a seam so that tests can choose the day and the time.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // Short date text, the form in which the statistics store and compare days: 10/20/2002.
    QString shortDate() const;
    // General date text (short date, blank, long time): 10/20/2002 3:04:05 PM.
    QString generalDateTime() const;

    static QString shortDate(const QDate& date);
    static QString generalDateTime(const QDateTime& when);
};

class SystemClock final : public Clock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace postwarden
