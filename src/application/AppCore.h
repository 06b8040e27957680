#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

namespace postwarden {

class Clock;
class DesktopOpener;
class LogFile;
class MailServices;
class MessageBoxes;
class PollSchedule;
class ProgramDirectory;
class Setup;
class TrayIcon;

// The spine of the program: start-up, the one-minute timer, "Check For New Mail" and the two
// ways the program ends. Windows reach it through signals and its public operations.
class AppCore final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const ProgramDirectory& dir;
        LogFile& log;
        Setup& setup;
        PollSchedule& polling;
        MailServices& mail;
        MessageBoxes& boxes;
        TrayIcon& tray;
        DesktopOpener& opener;
    };

    explicit AppCore(Parts parts, QObject* parent = nullptr);

    static QString caption();

    // Runs start-up in order; ends after the start-up retrieval is over.
    QCoro::Task<> startUp();
    // Timer1's handler.
    QCoro::Task<> timerTick();
    // "Check For New Mail".
    QCoro::Task<> checkNow();

    void killZeroLength();
    QCoro::Task<> processLeftoverSpool();

    void shutDown();
    void errorShutDown();

    // A retrieval runs while the upstream POP3 socket is not closed, or while one of ours is
    // still under way.
    bool isRetrievalRunning() const;
    bool isStartedUp() const { return m_startedUp; }
    bool hasEnded() const { return m_ended; }

  Q_SIGNALS:
    // The POP3 server name to show in the captions and the tray menu.
    void serverNameChanged(const QString& pop3Server);
    void showControlPanel();
    void minimiseToTray();
    void showMonitor();
    // config.dat is missing: the setup wizard opens, and holds polling until it is finished.
    void settingsMissing();
    // Every window closes; the process ends when control returns to the event loop.
    void ended();
    // After ended(), once the retrieval and filing under way have ended too (at most a few
    // seconds later): the process may quit, with nothing of ours left waiting.
    void finished();

  private:
    bool databaseFileExists() const;
    QCoro::Task<> poll();
    // Work that must end before the process does: a retrieval, a filing queue.
    void workStarted() { ++m_work; }
    void workEnded();
    void finish();

    Parts m_parts;
    bool m_startedUp = false;
    bool m_ended = false;
    bool m_retrieving = false;
    int m_work = 0;
    bool m_finished = false;
    // How long an ending program waits for its work to end.
    QTimer m_finishBy;
};

} // namespace postwarden
