#include "settings/PollSchedule.h"

namespace postwarden {

PollSchedule::PollSchedule(QObject* parent) : QObject(parent) {
    m_timer.setInterval(tickMilliseconds);
}

bool PollSchedule::isPollInterval(int minutes) {
    switch (minutes) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 10:
    case 15:
    case 30:
        return true;
    default:
        return false;
    }
}

bool PollSchedule::applyInterval(int minutes) {
    if (!isPollInterval(minutes))
        return false;
    m_pollMinutes = minutes;
    m_pollCountdown = minutes;
    m_timer.setInterval(tickMilliseconds);
    return true;
}

bool PollSchedule::countDown() {
    --m_pollCountdown;
    if (m_pollCountdown >= 1)
        return false;
    m_pollCountdown = m_pollMinutes;
    return true;
}

} // namespace postwarden
