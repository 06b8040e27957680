#pragma once

#include "core/MailServices.h"
#include "filtering/MessageHeaders.h"
#include "servers/StoreMailbox.h"
#include "servers/modDownstream.h"
#include "store/CreateDB.h"

#include <QObject>

namespace postwarden {

class Clock;
class LogFile;
class MessageBoxes;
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

  private:
    Parts m_parts;
    MessageHeaders m_headers;
    CreateDB m_store;
    StoreMailbox m_storeMailbox;
    modDownstream m_downstream;
};

} // namespace postwarden
