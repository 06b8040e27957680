#pragma once

#include "platform/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

namespace postwarden {

class ControlPanelActions;

// The program's icon in the desktop's system tray. A double click brings the control panel
// back; the right button opens the menu: the POP3 server (disabled), "View", the count of
// mail waiting for review, "Notify Me of New Mail", "Exit". The tip is the control panel's
// caption, then how the last check went and how much mail waits; the icon carries a mark for
// both. A click on a notification opens the mail waiting for review.
class SystemTray final : public QObject, public TrayIcon {
    Q_OBJECT
  public:
    explicit SystemTray(ControlPanelActions& actions, QObject* parent = nullptr);
    ~SystemTray() override;

    void add() override;
    void remove() override;
    void setServerName(const QString& pop3Server) override;
    void showState(int waiting, bool checkFailed, const QString& status) override;
    void notify(const QString& text) override;

    // Whether the desktop has a tray to put the icon in.
    static bool isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QMenu* menu() const { return m_menu.get(); }
    QString toolTip() const { return m_icon.toolTip(); }
    QIcon icon() const { return m_icon.icon(); }
    // The program's picture with a mark: a count of mail waiting, a red "!" for a failed check.
    static QIcon markedIcon(const QIcon& base, int waiting, bool checkFailed);
    // The menu's item that turns the notifications off and on.
    QAction* notificationsItem() const { return m_notificationsItem; }
    // A tray message as the desktop reports it (also how tests click the icon).
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

  Q_SIGNALS:
    void restoreRequested();
    void exitRequested();
    void notificationsToggled(bool on);

  private:
    void updateToolTip();

    ControlPanelActions& m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_serverItem = nullptr;
    QAction* m_pendingItem = nullptr;
    QAction* m_notificationsItem = nullptr;
    QIcon m_baseIcon;
    QString m_caption;
    QString m_status;
    // A notice given while the icon was not in the tray.
    QString m_heldNotice;
    QSystemTrayIcon m_icon;
};

} // namespace postwarden
