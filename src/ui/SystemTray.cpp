#include "ui/SystemTray.h"

#include <QApplication>
#include <QStyle>

namespace postwarden {

SystemTray::SystemTray(QObject* parent) : QObject(parent), m_menu(std::make_unique<QMenu>()) {
    m_serverItem = m_menu->addAction(QString());
    m_serverItem->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Restore")), &QAction::triggered, this,
            &SystemTray::restoreRequested);
    connect(m_menu->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &SystemTray::exitRequested);
    m_icon.setContextMenu(m_menu.get());
    m_icon.setIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon));
    m_icon.setToolTip(QStringLiteral("Postwarden!"));
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            Q_EMIT restoreRequested();
    });
}

SystemTray::~SystemTray() = default;

void SystemTray::add() {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon.show();
}

void SystemTray::remove() {
    m_icon.hide();
}

void SystemTray::setServerName(const QString& pop3Server) {
    m_serverItem->setText(pop3Server);
}

} // namespace postwarden
