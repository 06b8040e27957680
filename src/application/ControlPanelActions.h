#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace postwarden {

class CreateDB;
class DesktopOpener;
class OnlineHelp;
class PollSchedule;
class ProgramDirectory;
class Setup;

// The control panel's buttons, keys and tray menu as the program carries them out; the panel
// and the tray icon only pass the user's actions here and show what comes back.
class ControlPanelActions final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const ProgramDirectory& dir;
        Setup& setup;
        PollSchedule& polling;
        CreateDB& store;
        DesktopOpener& opener;
        OnlineHelp& help;
    };

    explicit ControlPanelActions(Parts parts, QObject* parent = nullptr);

    // The records of PendingEmail.
    int pendingCount();
    // The tray menu's item: the count followed by " email(s) waiting for review".
    QString pendingCaption();
    static QString pendingCaption(int count);

    // "Database Managment".
    void showDatabase() { Q_EMIT databaseRequested(false); }
    // The tray menu's pending-mail item: the database window on "Waiting Your Decision".
    void showPending() { Q_EMIT databaseRequested(true); }
    // "Check For New Mail": the core's checkNow.
    void checkForNewMail() { Q_EMIT checkRequested(); }
    // "Edit Word Filters": the two word lists in the desktop's text editor, single.txt first.
    void editWordFilters();
    // "Configure": the settings are read again (which also starts the poll countdown afresh),
    // then the tools dialog opens.
    void configure();
    // "Help".
    QCoro::Task<> help();
    // A key pressed while the panel is active: the database window hides; Shift holds polling
    // until "Check For New Mail".
    void keyPressed(bool shift);

    // The tray icon's messages: one at a time. A message that arrives while another is being
    // handled (its menu open) is ignored.
    bool beginTrayMessage();
    void endTrayMessage() { m_trayBusy = false; }
    bool trayBusy() const { return m_trayBusy; }

  Q_SIGNALS:
    void databaseRequested(bool pendingView);
    void hideDatabaseRequested();
    void toolsRequested();
    void checkRequested();
    // "Configure" found no config.dat: the setup wizard opens.
    void settingsMissing();

  private:
    Parts m_parts;
    bool m_trayBusy = false;
};

} // namespace postwarden
