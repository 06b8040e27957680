#pragma once

#include "platform/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

namespace postwarden {

// The program's icon in the desktop's system tray, with its menu.
class SystemTray final : public QObject, public TrayIcon {
    Q_OBJECT
  public:
    explicit SystemTray(QObject* parent = nullptr);
    ~SystemTray() override;

    void add() override;
    void remove() override;
    void setServerName(const QString& pop3Server) override;

  Q_SIGNALS:
    void restoreRequested();
    void exitRequested();

  private:
    std::unique_ptr<QMenu> m_menu;
    QAction* m_serverItem = nullptr;
    QSystemTrayIcon m_icon;
};

} // namespace postwarden
