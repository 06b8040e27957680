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
    virtual QString shortDate() const;
    // General date text (short date, blank, long time): 10/20/2002 3:04:05 PM.
    virtual QString generalDateTime() const;

    static QString shortDate(const QDate& date);
    static QString generalDateTime(const QDateTime& when);
};

class SystemClock final : public Clock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // The texts of the current second, made once in it: the local time takes a look at the
    // system's time zone file each time (a status call), and every message's record and log
    // entry ask for the text.
    QString shortDate() const override;
    QString generalDateTime() const override;

  private:
    void takeSecond() const;

    mutable qint64 m_second = -1; // seconds since the epoch, UTC
    mutable QString m_shortDate;
    mutable QString m_generalDateTime;
};

} // namespace postwarden
