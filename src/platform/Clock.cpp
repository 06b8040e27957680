#include "platform/Clock.h"

#include <cstdio>

namespace postwarden {

namespace {

// Digits written by hand: every message's log entry and record carry a date, and a format
// string costs thousands of instructions at each call.
char* putTwoDigits(char* out, int value) {
    *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* putDate(char* out, const QDate& date) {
    out = putTwoDigits(out, date.month());
    *out++ = '/';
    out = putTwoDigits(out, date.day());
    *out++ = '/';
    const int year = date.year();
    if (year < 0 || year > 9999)
        return out + std::snprintf(out, 12, "%04d", year);
    out = putTwoDigits(out, year / 100);
    return putTwoDigits(out, year % 100);
}

} // namespace

QString Clock::shortDate(const QDate& date) {
    char text[24];
    const char* end = putDate(text, date);
    return QString::fromLatin1(text, end - text);
}

QString Clock::generalDateTime(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    char text[40];
    char* out = putDate(text, date);
    *out++ = ' ';
    if (hour >= 10)
        *out++ = '1';
    *out++ = static_cast<char>('0' + hour % 10);
    *out++ = ':';
    out = putTwoDigits(out, time.minute());
    *out++ = ':';
    out = putTwoDigits(out, time.second());
    *out++ = ' ';
    *out++ = time.hour() < 12 ? 'A' : 'P';
    *out++ = 'M';
    return QString::fromLatin1(text, out - text);
}

QString Clock::shortDate() const {
    return shortDate(now().date());
}

QString Clock::generalDateTime() const {
    return generalDateTime(now());
}

void SystemClock::takeSecond() const {
    // Telling the second needs no time zone; the texts are made only when it has changed.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second == m_second)
        return;
    m_second = second;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
    m_shortDate = Clock::shortDate(local.date());
    m_generalDateTime = Clock::generalDateTime(local);
}

QString SystemClock::shortDate() const {
    takeSecond();
    return m_shortDate;
}

QString SystemClock::generalDateTime() const {
    takeSecond();
    return m_generalDateTime;
}

} // namespace postwarden
