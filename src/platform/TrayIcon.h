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
};

} // namespace postwarden
