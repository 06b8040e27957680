#pragma once

#include "application/CheckReport.h"
#include "application/FilingQueue.h"
#include "application/MailServices.h"
#include "application/OnceNotices.h"
#include "application/RelayAccountLogin.h"
#include "filtering/DnsblCheck.h"
#include "filtering/Filter.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "servers/StoreMailbox.h"
#include "servers/modDownstream.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "store/SenderLists.h"
#include "store/TokenCounts.h"

#include <QHash>
#include <QObject>
#include <memory>

namespace postwarden {

class AccessTokens;
class Clock;
class DesktopOpener;
class DnsResolver;
class LogFile;
class MessageBoxes;
class modUpstream;
class MonitorModel;
class PollSchedule;
class SignInNotice;
class ProgramDirectory;
class Setup;
class UpstreamPoll;

// The mail subsystems as the running program wires them together: the store, retrieval,
// the filter chain and the local servers.
class MailSubsystems final : public QObject, public MailServices {
    Q_OBJECT
  public:
    struct Parts {
        const ProgramDirectory& dir;
        LogFile& log;
        Setup& setup;
        MessageBoxes& boxes;
        const Clock& clock;
        PollSchedule& polling;
        // The DNSBL look-ups' resolver; the machine's own when none is given.
        DnsResolver* resolver = nullptr;
        // Opens the browser for the OAuth2 sign-in; without one the sign-in cannot start.
        DesktopOpener* opener = nullptr;
    };

    explicit MailSubsystems(Parts parts, QObject* parent = nullptr);
    ~MailSubsystems() override;

    void openDatabase() override;
    QCoro::Task<> pollUpstream() override;
    bool isUpstreamClosed() const override;
    QCoro::Task<> fileLeftovers() override;
    void startDownstreamListen() override;
    bool isDownstreamClosed() const override;
    void setRelayIdle(bool idle) override;
    void closeSockets() override;

    // The mail store.
    CreateDB& store() { return m_store; }
    MailFiling& filing() { return m_filing; }
    SenderLists& lists() { return m_lists; }
    // The local POP3 server and the SMTP relay.
    modDownstream& downstream() { return m_downstream; }
    // The Spam Researcher's panes and its "Go!".
    ResearcherPanes& researcher() { return m_panes; }
    DnsblCheck& dnsbl() { return m_dnsbl; }
    DnsResolver& resolver() { return *m_resolver; }
    // What the learned stage learned from the user's decisions.
    TokenCounts& tokenCounts() { return m_tokenCounts; }

    // The road from the spool folder to the store.
    FilingQueue& queue() { return m_queue; }
    // Where a failure of the spool, the filing, the store or the settings files is told, once
    // per cause (a full disk is one notice, whichever file tripped on it).
    OnceNotices& notices() { return m_notices; }
    // The monitor window's panes.
    MonitorModel& monitor() { return *m_monitor; }
    modUpstream& upstream() { return *m_upstream; }
    // The access token for logins that use one, and the browser sign-in.
    AccessTokens& tokens() { return *m_tokens; }

    // The box shown when a local listener cannot start on `port`.
    static QString listenFailureText(const QString& port, const QString& what, const QString& reason);

  Q_SIGNALS:
    // The settings cannot be worked with: the program must end, through its orderly shutdown.
    void endProgramRequested();
    // A check for new mail is over, its mail filed.
    void checkDone(const postwarden::CheckReport& report);

  public:
    // Opens the learned counts (filled from the base model when empty) unless they are open.
    void openCounts();

  private:
    void tellListenFailures();

    Parts m_parts;
    OnceNotices m_notices;
    std::unique_ptr<DesktopOpener> m_noBrowser;
    std::unique_ptr<AccessTokens> m_tokens;
    std::unique_ptr<SignInNotice> m_signInNotice;
    std::unique_ptr<MonitorModel> m_monitor;
    std::unique_ptr<modUpstream> m_upstream;
    std::unique_ptr<UpstreamPoll> m_poll;
    CreateDB m_store;
    MailFiling m_filing;
    SenderLists m_lists;
    StoreMailbox m_storeMailbox;
    // What the SMTP relay logs in with for a mail client that does not.
    RelayAccountLogin m_relayLogin;
    modDownstream m_downstream;
    std::unique_ptr<DnsResolver> m_ownResolver;
    DnsResolver* m_resolver;
    bool m_relayRefusalTold = false;
    // Counts the mail a check files into "Waiting Your Decision" while it is filed.
    int* m_newPending = nullptr;
    // The local ports already told as refused, so that the timer does not repeat the box.
    QHash<QString, QString> m_portsTold;
    ResearcherPanes m_panes;
    WordFilter m_words;
    DnsblCheck m_dnsbl;
    TokenCounts m_tokenCounts;
    Filter m_filter;
    FilingQueue m_queue;
};

} // namespace postwarden
