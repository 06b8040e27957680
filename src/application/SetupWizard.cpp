#include "application/SetupWizard.h"

#include "application/UserNotices.h"
#include "filtering/DNS.h"
#include "platform/DesktopOpener.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"
#include "settings/PollSchedule.h"
#include "settings/ProviderPresets.h"
#include "settings/Setup.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

namespace postwarden {

namespace {
const QString confirmTitle = QStringLiteral("Confirm");

QString cannotGoOn(const QString& firstLine, const QString& secondLine) {
    return firstLine + QStringLiteral("\r\n") + secondLine +
           QStringLiteral("\r\nfunction in its default configuration\r\n"
                          "because of this.  Do you still wish to procede?");
}
} // namespace

SetupWizard::SetupWizard(Parts parts, Probe probe, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_probe(std::move(probe)) {}

SetupWizard::~SetupWizard() {
    abandon();
}

void SetupWizard::abandon() {
    m_ended = true;
    if (m_socket)
        m_socket->abort();
}

void SetupWizard::holdPolling() {
    Q_EMIT hideDatabaseRequested();
    m_parts.polling.timer1().stop();
    m_parts.polling.pollingHeld = true;
}

void SetupWizard::endProgram() {
    if (m_ended)
        return;
    m_ended = true;
    // A port test under way gives up at once.
    if (m_socket)
        m_socket->abort();
    Q_EMIT endProgramRequested();
}

TestOS::Detected SetupWizard::detectSystem() const {
    return m_probe.detectSystem ? m_probe.detectSystem() : TestOS::Detected{};
}

QCoro::Task<> SetupWizard::refuseSystem() {
    if (m_ended)
        co_return;
    co_await m_parts.boxes.ask(QStringLiteral("We at Quillmark are sorry but this program\r\n"
                                              "is NOT compatable with the version of Windows\r\n"
                                              "that you have installed on this computer.\r\n"
                                              "Setup will now abort."),
                               {}, MessageBoxes::Buttons::Ok, MessageBoxes::Icon::Critical);
    endProgram();
}

QCoro::Task<bool> SetupWizard::confirmCancelSetup() {
    if (m_ended)
        co_return true;
    const auto answer = co_await m_parts.boxes.ask(
        QStringLiteral("Are you SURE you want to cancel?  If you click YES then no changes will be made.  "
                       "If you click NO then you will return to the program."),
        confirmTitle, MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::Yes)
        co_return m_ended;
    endProgram();
    co_return true;
}

QCoro::Task<bool> SetupWizard::canConnect(QString host, quint16 port) {
    QTcpSocket socket;
    m_socket = &socket;
    socket.connectToHost(host, port);
    // A refused connection or an unknown host ends in the unconnected state; waiting stops there.
    const QDeadlineTimer deadline(m_probe.connectLimit);
    while (socket.state() != QAbstractSocket::ConnectedState &&
           socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        co_await qCoro(&socket, &QAbstractSocket::stateChanged,
                       std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    m_socket = nullptr;
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> SetupWizard::carryOn(QString question) {
    const auto answer =
        co_await m_parts.boxes.ask(question, {}, MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
    if (m_ended)
        co_return false;
    if (answer == MessageBoxes::Answer::No) {
        endProgram();
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SetupWizard::testPort(QString host, quint16 port, QString line) {
    const bool connected = co_await canConnect(host, port);
    if (m_ended)
        co_return false;
    if (connected)
        co_return true;
    const bool goOn = co_await carryOn(cannotGoOn(QStringLiteral("I cannot connect to ") + host, line));
    co_return goOn;
}

QCoro::Task<SetupWizard::Outcome> SetupWizard::testServers(Account account) {
    if (m_ended)
        co_return Outcome::Ended;
    // Blanks count as content: only a box with nothing in it is refused.
    if (account.smtpServer.isEmpty() || account.pop3Server.isEmpty() || account.userName.isEmpty() ||
        account.password.isEmpty()) {
        co_await m_parts.boxes.ask(
            QStringLiteral("You cannot leave any fields blank.  Please fill in all the "
                           "blanks, or else click CANCEL."),
            QStringLiteral("Notice"), MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
        co_return m_ended ? Outcome::Ended : Outcome::StayOnPage;
    }

    Q_EMIT testingPorts(true);
    const bool pop3Passed = co_await testPort(account.pop3Server, m_probe.pop3Port,
                                              QStringLiteral("on port 110 (POP3).  The program cannot"));
    if (!pop3Passed)
        co_return Outcome::Ended;
    const bool smtpPassed = co_await testPort(account.smtpServer, m_probe.smtpPort,
                                              QStringLiteral("on port 25 (SMTP).  The program cannot"));
    if (!smtpPassed)
        co_return Outcome::Ended;

    // The socket library needs no start-up here, so the look-up always runs. The resolver
    // answers every waiter, even when it goes away before the wizard does.
    const QPointer<SetupWizard> alive(this);
    const QString address = co_await DNS::resolveAddress(m_parts.resolver, testQueryName());
    if (!alive || m_ended)
        co_return Outcome::Ended;
    if (m_parts.restartClosedListeners)
        m_parts.restartClosedListeners();
    if (address == QStringLiteral("127.0.0.1")) {
        const bool goOn =
            co_await carryOn(cannotGoOn(QStringLiteral("Something is not allowing me to access DNSRBL"),
                                        QStringLiteral("on port 53 (UDP).  The program cannot")));
        if (!goOn)
            co_return Outcome::Ended;
    }
    Q_EMIT testingPorts(false);
    co_return Outcome::Passed;
}

QString SetupWizard::readmePath(const ProgramDirectory& dir) {
    const QString own = dir.file(QStringLiteral("readme.txt"));
    if (QFileInfo::exists(own))
        return own;
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/postwarden/readme.txt"));
    return QFileInfo::exists(installed) ? installed : own;
}

void SetupWizard::finish(const Account& account, bool readReadme, bool launch) {
    if (m_ended)
        return;
    Setup& setup = m_parts.setup;
    // Every other setting keeps its default. The Tools dialog's boxes are what the settings
    // are collected from.
    setup.applySettings();
    setup.form.smtpServer = setup.config.smtpServer = account.smtpServer;
    setup.form.pop3Server = setup.config.pop3Server = account.pop3Server;
    setup.form.userName = setup.config.userName = account.userName;
    setup.form.password = setup.config.password = account.password;
    setup.form.leaveMailOnServer = account.leaveMailOnServer;
    setup.form.removeAfterDays = account.removeAfterDays;
    // An address of a known provider whose servers the user kept brings their ports and sign-in.
    if (const auto preset = ProviderPresets::builtIn().forAddress(account.userName);
        preset && preset->pop3.host.compare(account.pop3Server.trimmed(), Qt::CaseInsensitive) == 0 &&
        preset->smtp.host.compare(account.smtpServer.trimmed(), Qt::CaseInsensitive) == 0)
        ProviderPresets::apply(*preset, account.userName, setup.form, setup.more);
    if (!setup.saveSettings())
        m_parts.boxes.tell(QStringLiteral("The settings could not be saved to ") + setup.configPath() +
                               QStringLiteral(".  The setup wizard will run again at the next start."),
                           {}, MessageBoxes::Icon::Warning);
    if (readReadme)
        UserNotices::openOrTell(m_parts.opener, m_parts.boxes, readmePath(m_parts.dir));
    if (!launch) {
        endProgram();
        return;
    }
    m_parts.polling.pollingHeld = false;
    m_parts.polling.timer1().start();
    Q_EMIT launched();
}

} // namespace postwarden
