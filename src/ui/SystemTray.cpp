#include "ui/SystemTray.h"

#include "application/AppCore.h"
#include "application/ControlPanelActions.h"
#include "platform/MessageBoxes.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <utility>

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
    m_notificationsItem = m_menu->addAction(QStringLiteral("Notify Me of New Mail"));
    m_notificationsItem->setCheckable(true);
    m_notificationsItem->setChecked(true);
    connect(m_notificationsItem, &QAction::toggled, this, &SystemTray::notificationsToggled);
    connect(m_menu->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &SystemTray::exitRequested);

    // The menu tells the count as it opens; while it is open, other tray messages are ignored.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        m_actions.beginTrayMessage();
        m_pendingItem->setText(m_actions.pendingCaption());
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [this] { m_actions.endTrayMessage(); });

    m_icon.setContextMenu(m_menu.get());
    m_baseIcon = QApplication::windowIcon().isNull()
                     ? QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)
                     : QApplication::windowIcon();
    m_icon.setIcon(m_baseIcon);
    m_caption = AppCore::caption();
    updateToolTip();
    connect(&m_icon, &QSystemTrayIcon::activated, this, &SystemTray::handleActivation);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, &m_actions, &ControlPanelActions::showPending);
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
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon.show();
    // The start-up check tells of new mail before the icon is in the tray; a hidden icon
    // shows no message, so the notice waits for the icon.
    if (!m_heldNotice.isEmpty())
        m_icon.showMessage(MessageBoxes::programTitle(), std::exchange(m_heldNotice, {}),
                           QSystemTrayIcon::Information);
}

void SystemTray::remove() {
    m_icon.hide();
}

void SystemTray::setServerName(const QString& pop3Server) {
    m_serverItem->setText(pop3Server);
    m_caption = AppCore::caption() + QStringLiteral(" - ") + pop3Server;
    updateToolTip();
}

void SystemTray::updateToolTip() {
    m_icon.setToolTip(m_status.isEmpty() ? m_caption : m_caption + QLatin1Char('\n') + m_status);
}

void SystemTray::showState(int waiting, bool checkFailed, const QString& status) {
    m_status = status;
    updateToolTip();
    m_icon.setIcon(markedIcon(m_baseIcon, waiting, checkFailed));
}

void SystemTray::notify(const QString& text) {
    if (!m_icon.isVisible()) {
        m_heldNotice = text;
        return;
    }
    m_icon.showMessage(MessageBoxes::programTitle(), text, QSystemTrayIcon::Information);
}

QIcon SystemTray::markedIcon(const QIcon& base, int waiting, bool checkFailed) {
    if (waiting <= 0 && !checkFailed)
        return base;
    constexpr int side = 64;
    // The theme may have the picture only in a smaller size: it is drawn to the full side.
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(picture.rect(), base.pixmap(side, side));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(side * 3 / 10);
    painter.setFont(font);
    const auto mark = [&painter](const QRect& place, const QColor& colour, const QString& text) {
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(colour);
        painter.drawEllipse(place);
        painter.setPen(Qt::white);
        painter.drawText(place, Qt::AlignCenter, text);
    };
    const int badge = side / 2 + 4;
    if (waiting > 0)
        mark(QRect(side - badge, side - badge, badge - 2, badge - 2), QColor(0xf0, 0x8c, 0x00),
             waiting > 99 ? QStringLiteral("99") : QString::number(waiting));
    if (checkFailed)
        mark(QRect(2, 2, badge - 2, badge - 2), QColor(0xd0, 0x10, 0x10), QStringLiteral("!"));
    painter.end();
    return QIcon(picture);
}

} // namespace postwarden
