#include "core/MailSubsystems.h"

#include "settings/Setup.h"

namespace postwarden {

MailSubsystems::MailSubsystems(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts),
      m_store({parts.dir, parts.log, parts.boxes, parts.setup, parts.clock, m_headers}), m_storeMailbox(m_store),
      m_downstream({parts.setup.config, parts.log, m_storeMailbox, m_storeMailbox}) {}

MailSubsystems::~MailSubsystems() = default;

void MailSubsystems::openDatabase() {
    m_store.openDatabase();
}

QCoro::Task<> MailSubsystems::pollUpstream() {
    co_return;
}

bool MailSubsystems::isUpstreamClosed() const {
    return true;
}

QCoro::Task<> MailSubsystems::filterMessage(QString spoolPath) {
    // Until the filter chain decides, every message waits for the user's decision.
    m_headers.readHeaders(spoolPath, m_parts.clock, m_parts.log);
    m_store.fileMessage(CreateDB::MessageTable::PendingEmail, m_headers.FromAddress, m_headers.FromAlias,
                        m_headers.Topic, m_headers.TimeDate, m_headers.Size, spoolPath);
    co_return;
}

void MailSubsystems::startDownstreamListen() {
    m_downstream.startDownstreamListen();
}

bool MailSubsystems::isDownstreamClosed() const {
    return m_downstream.isDownstreamClosed();
}

void MailSubsystems::setRelayIdle(bool idle) {
    m_downstream.setRelayIdle(idle);
}

void MailSubsystems::closeSockets() {
    m_downstream.closeSockets();
}

} // namespace postwarden
