#pragma once

#include "application/CheckReport.h"

#include <QObject>
#include <QString>
#include <functional>

namespace postwarden {

class ProgramDirectory;
class TrayIcon;

// What the tray tells after each check for new mail: one notification when the check filed
// new mail into "Waiting Your Decision", and on the icon and in its tip the number waiting and
// how the last check went. A failed check shows until a check succeeds.
class TrayNotices final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        TrayIcon& tray;
        const ProgramDirectory& dir;
        // The records of PendingEmail.
        std::function<int()> pendingCount;
    };

    explicit TrayNotices(Parts parts, QObject* parent = nullptr);

    void checkDone(const CheckReport& report);
    // The number waiting may have changed (the database window was used).
    void refresh();

    // Notifications can be turned off; the choice is kept in notices.ini beside config.dat.
    bool notificationsOn() const;
    void setNotificationsOn(bool on);

    static QString noticeText(int newPending);
    static QString waitingText(int waiting);
    static QString resultText(const CheckReport& report);
    QString statusText(int waiting) const;

  private:
    QString settingsFile() const;

    Parts m_parts;
    bool m_checked = false;
    CheckReport m_last;
};

} // namespace postwarden
