#include "application/AppCore.h"

#include "application/DefaultWordLists.h"
#include "application/MailServices.h"
#include "application/OnlineHelp.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"
#include "platform/TrayIcon.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"
#include "utilities/Version.h"

#include <QDir>
#include <QFileInfo>

namespace postwarden {

AppCore::AppCore(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {
    connect(&m_parts.polling.timer1(), &QTimer::timeout, this, [this] { timerTick(); });
    m_finishBy.setSingleShot(true);
    m_finishBy.setInterval(std::chrono::seconds(10));
    connect(&m_finishBy, &QTimer::timeout, this, &AppCore::finish);
}

QString AppCore::caption() {
    return QStringLiteral("Postwarden! - v.") + versionText();
}

bool AppCore::databaseFileExists() const {
    return QFileInfo::exists(m_parts.dir.file(QStringLiteral("Postwarden.mdb")));
}

QCoro::Task<> AppCore::startUp() {
    m_parts.mail.setRelayIdle(true);
    // Timer1 runs from the moment the control panel loads; the setup wizard stops it.
    m_parts.polling.timer1().start();

    const bool firstRun = !databaseFileExists();
    if (firstRun)
        m_parts.mail.openDatabase();

    Q_EMIT showControlPanel();
    if (!m_parts.setup.loadSettings())
        Q_EMIT settingsMissing();
    m_parts.tray.setServerName(m_parts.setup.config.pop3Server);
    Q_EMIT serverNameChanged(m_parts.setup.config.pop3Server);

    m_parts.log.writeLog(QStringLiteral("Program start.\r\n"));
    DefaultWordLists::writeMissing(m_parts.dir, m_parts.log);
    QDir().mkpath(m_parts.dir.spoolFolder());
    killZeroLength();
    co_await processLeftoverSpool();
    if (m_ended)
        co_return;

    if (firstRun) {
        const auto switched =
            co_await m_parts.boxes.ask(QStringLiteral("Did you remember to switch your email program\nfrom "
                                                      "using your regular email servers over to "
                                                      "using\n'localhost?'"),
                                       {}, MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
        if (switched == MessageBoxes::Answer::No) {
            const auto instructions = co_await m_parts.boxes.ask(
                QStringLiteral("Would you like some instructions on how to do this?"), {},
                MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
            if (instructions == MessageBoxes::Answer::Yes) {
                OnlineHelp help(m_parts.boxes, m_parts.opener, m_parts.dir);
                co_await help.showOnlineHelp(QStringLiteral("clientconfig"));
            } else {
                co_await m_parts.boxes.ask(
                    QStringLiteral("You will not receive any email in your inbox until you have done this."),
                    {}, MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
            }
        }
    }
    if (m_ended)
        co_return;

    if (!m_parts.polling.pollingHeld) {
        m_parts.mail.startDownstreamListen();
        co_await poll();
    }
    if (m_ended)
        co_return;

    m_parts.tray.add();
    Q_EMIT minimiseToTray();
    m_startedUp = true;
}

bool AppCore::isRetrievalRunning() const {
    return m_retrieving || !m_parts.mail.isUpstreamClosed();
}

QCoro::Task<> AppCore::poll() {
    m_retrieving = true;
    workStarted();
    co_await m_parts.mail.pollUpstream();
    m_retrieving = false;
    workEnded();
}

void AppCore::workEnded() {
    if (--m_work == 0 && m_ended)
        finish();
}

void AppCore::finish() {
    if (std::exchange(m_finished, true))
        return;
    m_finishBy.stop();
    Q_EMIT finished();
}

QCoro::Task<> AppCore::timerTick() {
    if (m_ended)
        co_return;
    if (m_parts.polling.countDown()) {
        if (m_parts.mail.isDownstreamClosed())
            m_parts.mail.startDownstreamListen();
        if (!m_parts.polling.pollingSuspended && !m_parts.polling.pollingHeld && !isRetrievalRunning())
            co_await poll();
    }
}

QCoro::Task<> AppCore::checkNow() {
    if (m_ended)
        co_return;
    Q_EMIT showMonitor();
    m_parts.polling.pollingHeld = false;
    if (!isRetrievalRunning()) {
        co_await poll();
        co_return;
    }
    m_parts.boxes.tell(QStringLiteral("Transaction already in progress!"), QStringLiteral("Info"));
}

void AppCore::killZeroLength() {
    const auto deleteEmpty = [](const QString& folder) {
        const QDir dir(folder);
        for (const QFileInfo& info :
             dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden)) {
            if (info.size() == 0)
                QFile::remove(info.absoluteFilePath());
        }
    };
    deleteEmpty(m_parts.dir.path());
    deleteEmpty(m_parts.dir.spoolFolder());
}

QCoro::Task<> AppCore::processLeftoverSpool() {
    workStarted();
    co_await m_parts.mail.fileLeftovers();
    workEnded();
}

void AppCore::shutDown() {
    if (m_ended)
        return;
    m_ended = true;
    m_parts.polling.timer1().stop();
    m_parts.tray.remove();
    // A box would close with the program at once: a file that cannot be saved now is in the
    // log only.
    const SettingsNotices notify = std::exchange(m_parts.setup.notify, {});
    m_parts.setup.saveStats();
    m_parts.setup.saveZoneLists();
    m_parts.setup.notify = notify;
    m_parts.log.writeLog(QStringLiteral("Operator initiated shutdown.\r\n"));
    m_parts.mail.closeSockets();
    Q_EMIT ended();
    // A retrieval's coroutines left waiting at the quit would never end; they end first.
    if (m_work == 0)
        finish();
    else
        m_finishBy.start();
}

void AppCore::errorShutDown() {
    if (m_ended)
        return;
    m_parts.log.writeLog(QStringLiteral("(run) Ending.\r\n"));
    shutDown();
}

} // namespace postwarden
