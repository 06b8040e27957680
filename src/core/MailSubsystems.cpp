#include "core/MailSubsystems.h"

#include "platform/CaresResolver.h"
#include "settings/Setup.h"

namespace postwarden {

MailSubsystems::MailSubsystems(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts),
      m_store({parts.dir, parts.log, parts.boxes, parts.setup, parts.clock, m_headers}),
      m_storeMailbox(m_store), m_downstream({parts.setup.config, parts.log, m_storeMailbox, m_storeMailbox}),
      m_ownResolver(parts.resolver ? nullptr : std::make_unique<CaresResolver>()),
      m_resolver(parts.resolver ? parts.resolver : m_ownResolver.get()), m_words(parts.dir),
      m_dnsbl({parts.setup, parts.boxes, *m_resolver, m_panes, m_body,
               [this] {
                   // A closed local POP3 listener is started again; a connected one is left alone.
                   if (isDownstreamClosed())
                       startDownstreamListen();
               },
               [this] { return m_retrievalPeer; }}),
      m_filter({parts.setup, parts.log, parts.clock, m_store, m_headers, m_panes, m_body, m_dnsbl, m_words}) {
}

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
    co_await m_filter.filterMessage(spoolPath);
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
