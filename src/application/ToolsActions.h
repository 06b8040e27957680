#pragma once

#include "settings/IniSettings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace postwarden {

class AccessTokens;
class AutostartEntry;
class ConfigFormModel;
class MessageBoxes;
class OnlineHelp;
class ResearcherPanes;
class Setup;
class ZoneLists;

// The Tools dialog's commands. The dialog shows the settings form and the zone lists that
// Setup holds; what opening, "Exit", the close control, "Test" and the zone edits do is here.
class ToolsActions final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        Setup& setup;
        OnlineHelp& help;
        ResearcherPanes& researcher;
        MessageBoxes& boxes;
        const AutostartEntry& autostart;
        // What the log-in entry starts.
        QString executable;
        // Runs the OAuth2 sign-in of "Sign in"; none: the button does nothing.
        AccessTokens* tokens = nullptr;
    };

    explicit ToolsActions(Parts parts, QObject* parent = nullptr);

    static QString caption() { return QStringLiteral("Tools"); }
    // The settings the dialog's boxes do not hold (postwarden.ini).
    Setup& setup() { return m_parts.setup; }
    // "Tools - " and the POP3 server.
    QString captionWithServer() const;

    // The dialog is created: its controls start from the stored settings, the statistics are
    // read again and the zone lists loaded when none are in use. The statistics text is taken
    // now and stays as it is while the dialog is open.
    void open();
    bool isOpen() const { return m_open; }

    ConfigFormModel& form();
    ZoneLists& zones();
    const QString& statisticsText() const { return m_statistics; }

    // The two filter orders, nine lines each joined by CR LF.
    static QString choiceOneText();
    static QString choiceTwoText();

    // "Start Postwarden when I log in": shown as the entry stood at opening, applied at "Exit".
    bool startAtLogin() const { return m_startAtLogin; }
    void setStartAtLogin(bool start) { m_startAtLogin = start; }

    // The zone edits of the "RBLs" page; rows as in ZoneListEdits. They act on the lists in use
    // at once; the file changes at "Exit".
    bool moveToPickList(qsizetype row);
    bool moveToBeUsed(qsizetype row);
    bool addZone(const QString& text);
    bool deleteZone(qsizetype row);

    // "Exit": the researcher is hidden, the form collected and the settings, statistics and
    // zone lists written; the log-in entry follows the check box. False when a file could not
    // be written; the user has been told.
    bool exit();
    // The title bar's close control: nothing is read or saved, and the zone edits are undone
    // from BLs.dat. The form shows the stored settings again for whoever reads it next.
    void discard();

    // "Test": the researcher with its prompt and "Go!".
    void test();
    // "More Info".
    void moreInfo() { Q_EMIT moreInfoRequested(); }
    QCoro::Task<> help(QString topic);
    // "Sign in": the OAuth2 sign-in in the browser, as the "Sign in again" box runs it, with the
    // client ID the form shows. True once the provider gave tokens.
    QCoro::Task<bool> signIn();
    static QString signInIncompleteText();

  Q_SIGNALS:
    void testRequested();
    void hideResearcherRequested();
    void moreInfoRequested();
    // After "Exit": the captions follow the POP3 server.
    void settingsSaved(const QString& pop3Server);

  private:
    void resetForm();

    Parts m_parts;
    QString m_statistics;
    bool m_startAtLogin = false;
    bool m_startedAtLogin = false;
    bool m_open = false;
    // The second settings file's values as the dialog found them: a discarded dialog goes back
    // to them, with what a provider's preset filled in meanwhile.
    IniSettings m_moreWhenOpened;
};

} // namespace postwarden
