#pragma once

#include "platform/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

namespace postwarden {

class ControlPanelActions;

// The program's icon in the desktop's system tray. A double click brings the control panel
// back; the right button opens the menu: the POP3 server (disabled), "View", the count of
// mail waiting for review, "Exit". The tip is the control panel's caption.
class SystemTray final : public QObject, public TrayIcon {
    Q_OBJECT
  public:
    explicit SystemTray(ControlPanelActions& actions, QObject* parent = nullptr);
    ~SystemTray() override;

    void add() override;
    void remove() override;
    void setServerName(const QString& pop3Server) override;

    // Whether the desktop has a tray to put the icon in.
    static bool isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QMenu* menu() const { return m_menu.get(); }
    QString toolTip() const { return m_icon.toolTip(); }
    // A tray message as the desktop reports it (also how tests click the icon).
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

  Q_SIGNALS:
    void restoreRequested();
    void exitRequested();

  private:
    ControlPanelActions& m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_serverItem = nullptr;
    QAction* m_pendingItem = nullptr;
    QSystemTrayIcon m_icon;
};

} // namespace postwarden
