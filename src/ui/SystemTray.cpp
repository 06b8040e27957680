#include "ui/SystemTray.h"

#include "application/AppCore.h"
#include "application/ControlPanelActions.h"

#include <QApplication>
#include <QStyle>

namespace postwarden {

SystemTray::SystemTray(ControlPanelActions& actions, QObject* parent)
    : QObject(parent), m_actions(actions), m_menu(std::make_unique<QMenu>()) {
    m_serverItem = m_menu->addAction(QStringLiteral("POP3"));
    m_serverItem->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("View")), &QAction::triggered, this,
            &SystemTray::restoreRequested);
    m_pendingItem = m_menu->addAction(QStringLiteral("Pending Email(s)"));
    connect(m_pendingItem, &QAction::triggered, &m_actions, &ControlPanelActions::showPending);
    connect(m_menu->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &SystemTray::exitRequested);

    // The menu tells the count as it opens; while it is open, other tray messages are ignored.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        m_actions.beginTrayMessage();
        m_pendingItem->setText(m_actions.pendingCaption());
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [this] { m_actions.endTrayMessage(); });

    m_icon.setContextMenu(m_menu.get());
    m_icon.setIcon(QApplication::windowIcon().isNull()
                       ? QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)
                       : QApplication::windowIcon());
    m_icon.setToolTip(AppCore::caption());
    connect(&m_icon, &QSystemTrayIcon::activated, this, &SystemTray::handleActivation);
}

SystemTray::~SystemTray() = default;

void SystemTray::handleActivation(QSystemTrayIcon::ActivationReason reason) {
    if (!m_actions.beginTrayMessage())
        return;
    if (reason == QSystemTrayIcon::DoubleClick)
        Q_EMIT restoreRequested();
    m_actions.endTrayMessage();
}

void SystemTray::add() {
    // Adding it again changes nothing.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon.show();
}

void SystemTray::remove() {
    m_icon.hide();
}

void SystemTray::setServerName(const QString& pop3Server) {
    m_serverItem->setText(pop3Server);
    m_icon.setToolTip(AppCore::caption() + QStringLiteral(" - ") + pop3Server);
}

} // namespace postwarden
