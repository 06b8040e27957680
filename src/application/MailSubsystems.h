#pragma once

#include "application/MailServices.h"
#include "filtering/BodyCapture.h"
#include "filtering/DnsblCheck.h"
#include "filtering/Filter.h"
#include "filtering/MessageHeaders.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "servers/StoreMailbox.h"
#include "servers/modDownstream.h"
#include "store/CreateDB.h"

#include <QObject>
#include <memory>

namespace postwarden {

class Clock;
class DnsResolver;
class LogFile;
class MessageBoxes;
class modUpstream;
class MonitorModel;
class PollSchedule;
class ProgramDirectory;
class Setup;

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
    };

    explicit MailSubsystems(Parts parts, QObject* parent = nullptr);
    ~MailSubsystems() override;

    void openDatabase() override;
    QCoro::Task<> pollUpstream() override;
    bool isUpstreamClosed() const override;
    QCoro::Task<> filterMessage(QString spoolPath) override;
    void startDownstreamListen() override;
    bool isDownstreamClosed() const override;
    void setRelayIdle(bool idle) override;
    void closeSockets() override;

    // The process-wide current headers and the mail store.
    MessageHeaders& headers() { return m_headers; }
    CreateDB& store() { return m_store; }
    // The local POP3 server and the SMTP relay.
    modDownstream& downstream() { return m_downstream; }
    // The Spam Researcher's panes and its "Go!".
    ResearcherPanes& researcher() { return m_panes; }
    DnsblCheck& dnsbl() { return m_dnsbl; }
    DnsResolver& resolver() { return *m_resolver; }

    // Retrieval tells the address of the POP3 server its connection reached in this poll (empty
    // when a poll starts), so that the DNSBL check need not connect again for every message.
    void setRetrievalPeer(const QString& address) { m_retrievalPeer = address; }
    // The monitor window's panes.
    MonitorModel& monitor() { return *m_monitor; }
    modUpstream& upstream() { return *m_upstream; }

  private:
    Parts m_parts;
    std::unique_ptr<MonitorModel> m_monitor;
    std::unique_ptr<modUpstream> m_upstream;
    MessageHeaders m_headers;
    CreateDB m_store;
    StoreMailbox m_storeMailbox;
    modDownstream m_downstream;
    std::unique_ptr<DnsResolver> m_ownResolver;
    DnsResolver* m_resolver;
    QString m_retrievalPeer;
    ResearcherPanes m_panes;
    BodyCapture m_body;
    WordFilter m_words;
    DnsblCheck m_dnsbl;
    Filter m_filter;
};

} // namespace postwarden
