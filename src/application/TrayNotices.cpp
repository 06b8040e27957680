#include "application/TrayNotices.h"

#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "platform/TrayIcon.h"

#include <QSettings>

namespace postwarden {

namespace {
const QString notificationsKey = QStringLiteral("Notifications/show");
}

TrayNotices::TrayNotices(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {}

QString TrayNotices::settingsFile() const {
    return m_parts.dir.file(QStringLiteral("notices.ini"));
}

bool TrayNotices::notificationsOn() const {
    return QSettings(settingsFile(), QSettings::IniFormat).value(notificationsKey, true).toBool();
}

void TrayNotices::setNotificationsOn(bool on) {
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(notificationsKey, on);
    settings.sync();
}

QString TrayNotices::noticeText(int newPending) {
    if (newPending == 1)
        return QStringLiteral("1 new email waits for your review");
    return QString::number(newPending) + QStringLiteral(" new emails wait for your review");
}

QString TrayNotices::waitingText(int waiting) {
    if (waiting == 1)
        return QStringLiteral("1 email waits for your review");
    return QString::number(waiting) + QStringLiteral(" emails wait for your review");
}

QString TrayNotices::resultText(const CheckReport& report) {
    const auto withDetail = [&report](const QString& text) {
        return report.detail.isEmpty() ? text : text + QStringLiteral(": ") + report.detail;
    };
    switch (report.result) {
    case CheckReport::Result::Fine:
        return QStringLiteral("fine");
    case CheckReport::Result::LoginRefused:
        return QStringLiteral("FAILED, the server refused the user name or password");
    case CheckReport::Result::Unreachable:
        return withDetail(QStringLiteral("FAILED, the server could not be reached"));
    case CheckReport::Result::CertificateRefused:
        return withDetail(QStringLiteral("FAILED, the server's certificate was refused"));
    case CheckReport::Result::NotEncrypted:
        return QStringLiteral("FAILED, the server offers no encryption, so the password was not sent");
    }
    return {};
}

QString TrayNotices::statusText(int waiting) const {
    QString text;
    if (m_checked)
        text = QStringLiteral("Last check: ") + Clock::generalDateTime(m_last.when) + QStringLiteral(", ") +
               resultText(m_last) + QLatin1Char('\n');
    return text + waitingText(waiting);
}

void TrayNotices::checkDone(const CheckReport& report) {
    m_checked = true;
    m_last = report;
    refresh();
    if (report.newPending > 0 && notificationsOn())
        m_parts.tray.notify(noticeText(report.newPending));
}

void TrayNotices::refresh() {
    const int waiting = m_parts.pendingCount();
    m_parts.tray.showState(waiting, m_checked && m_last.failed(), statusText(waiting));
}

} // namespace postwarden
