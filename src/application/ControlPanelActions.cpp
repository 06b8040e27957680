#include "application/ControlPanelActions.h"

#include "application/OnlineHelp.h"
#include "platform/DesktopOpener.h"
#include "platform/ProgramDirectory.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "store/CreateDB.h"

#include <QSqlQuery>

namespace postwarden {

ControlPanelActions::ControlPanelActions(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {}

int ControlPanelActions::pendingCount() {
    auto table = m_parts.store.openTable(QStringLiteral("PendingEmail"));
    if (!table)
        return 0;
    // The store's cursors read forwards only: the records are counted as they pass.
    int count = 0;
    while (table->next())
        ++count;
    table->finish();
    return count;
}

QString ControlPanelActions::pendingCaption(int count) {
    return QString::number(count) + QStringLiteral(" email(s) waiting for review");
}

QString ControlPanelActions::pendingCaption() {
    return pendingCaption(pendingCount());
}

void ControlPanelActions::editWordFilters() {
    m_parts.opener.open(m_parts.dir.file(QStringLiteral("single.txt")));
    m_parts.opener.open(m_parts.dir.file(QStringLiteral("near.txt")));
}

void ControlPanelActions::configure() {
    if (!m_parts.setup.loadSettings())
        Q_EMIT settingsMissing();
    Q_EMIT toolsRequested();
}

QCoro::Task<> ControlPanelActions::help() {
    co_await m_parts.help.showOnlineHelp(QStringLiteral("controlpanel"));
}

void ControlPanelActions::keyPressed(bool shift) {
    Q_EMIT hideDatabaseRequested();
    if (shift)
        m_parts.polling.pollingHeld = true;
}

bool ControlPanelActions::beginTrayMessage() {
    if (m_trayBusy)
        return false;
    m_trayBusy = true;
    return true;
}

} // namespace postwarden
