#pragma once

#include "application/TestOS.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QTcpSocket;

namespace postwarden {

class DesktopOpener;
class DnsResolver;
class MessageBoxes;
class PollSchedule;
class ProgramDirectory;
class Setup;

// What the four pages of the setup wizard do: the system test, the cancel question, the
// port and DNS tests and "Finish". The pages only show it. Every wait is awaited, so the pages
// stay responsive, and "Cancel" is honoured while a test is still under way.
class SetupWizard final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const ProgramDirectory& dir;
        Setup& setup;
        PollSchedule& polling;
        MessageBoxes& boxes;
        DesktopOpener& opener;
        DnsResolver& resolver;
        // Starts the local listeners again when they are not listening; the DNS test ends with it.
        std::function<void()> restartClosedListeners;
    };
    // Where and how long the port tests try.
    struct Probe {
        quint16 pop3Port = 110;
        quint16 smtpPort = 25;
        std::chrono::milliseconds connectLimit{10000};
        // The system the first page tests.
        std::function<TestOS::Detected()> detectSystem = &TestOS::detectSystem;
    };
    struct Account {
        QString smtpServer;
        QString pop3Server;
        QString userName;
        QString password;
        bool leaveMailOnServer = false;
        int removeAfterDays = 0; // never
    };
    enum class Outcome { StayOnPage, Passed, Ended };

    SetupWizard(Parts parts, Probe probe, QObject* parent = nullptr);
    explicit SetupWizard(Parts parts, QObject* parent = nullptr) : SetupWizard(parts, Probe{}, parent) {}
    ~SetupWizard() override;

    // The first pages hold automatic polling and stop the timer while the wizard runs.
    void holdPolling();

    // The first page's test: the system and whether the program accepts it.
    TestOS::Detected detectSystem() const;
    // A refused system: tells why, then ends the program.
    QCoro::Task<> refuseSystem();

    // "Cancel" on any page: true when the user confirmed and the program ends.
    QCoro::Task<bool> confirmCancelSetup();

    // "Next >" on the servers page: the blank check, the two port tests and the DNS test.
    QCoro::Task<Outcome> testServers(Account account);

    // "Finish": writes config.dat, stats.dat and BLs.dat, opens the readme when asked, then
    // either starts polling or ends the program.
    void finish(const Account& account, bool readReadme, bool launch);

    bool hasEnded() const { return m_ended; }
    // The program ends by another way: a test under way gives up without asking anything.
    void abandon();

    // A name every working resolver answers: the test entry of a default blocklist zone.
    static QString testQueryName() { return QStringLiteral("2.0.0.127.zen.spamhaus.org."); }
    // The readme shown at the end: the program directory's own, else the one installed with
    // the program.
    static QString readmePath(const ProgramDirectory& dir);

  Q_SIGNALS:
    // The pages: hide the database window.
    void hideDatabaseRequested();
    // The port tests run: show or hide "Testing ports, please wait...".
    void testingPorts(bool running);
    // The program ends, without writing settings unless "Finish" wrote them.
    void endProgramRequested();
    // "Finish" with "Launch the Postwarden! program." ticked: the wizard closes, the control
    // panel comes back and polling runs.
    void launched();

  private:
    // True when connected within the limit.
    QCoro::Task<bool> canConnect(QString host, quint16 port);
    // Asks whether to go on; No ends the program. True to go on.
    QCoro::Task<bool> carryOn(QString question);
    // One port test and its question; true to go on.
    QCoro::Task<bool> testPort(QString host, quint16 port, QString line);
    void endProgram();

    Parts m_parts;
    Probe m_probe;
    QPointer<QTcpSocket> m_socket;
    bool m_ended = false;
};

} // namespace postwarden
