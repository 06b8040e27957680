#pragma once

#include <QString>

namespace postwarden {

// The icon in the system tray.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void add() = 0;
    virtual void remove() = 0;
    virtual void setServerName(const QString& pop3Server) = 0;
    // What the icon shows beside the program's own picture: mail waiting for review, a last
    // check that failed; `status` is added to its tip under the caption.
    virtual void showState(int waiting, bool checkFailed, const QString& status) = 0;
    // A desktop notification; clicking it opens the mail waiting for review.
    virtual void notify(const QString& text) = 0;
};

} // namespace postwarden
