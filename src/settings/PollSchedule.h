#pragma once

#include <QObject>
#include <QTimer>

namespace postwarden {

// When the next automatic mail check comes: Timer1 ticks once a minute and counts
// pollCountdown down; when it runs out it is reloaded from pollMinutes.
class PollSchedule final : public QObject {
    Q_OBJECT
  public:
    static constexpr int tickMilliseconds = 60000;

    explicit PollSchedule(QObject* parent = nullptr);

    static bool isPollInterval(int minutes);
    // Takes the interval when it is one of 1, 2, 3, 5, 10, 15, 30 minutes and sets the timer's
    // period; any other value leaves the countdown and the timer as they are.
    bool applyInterval(int minutes);

    // One minute passed. True when the countdown ran out and was reloaded.
    bool countDown();

    QTimer& timer1() { return m_timer; }
    int pollMinutes() const { return m_pollMinutes; }
    int pollCountdown() const { return m_pollCountdown; }

    bool pollingHeld = false;
    bool pollingSuspended = false;

  private:
    QTimer m_timer;
    int m_pollMinutes = 0;
    int m_pollCountdown = 0;
};

} // namespace postwarden
