#include "servers/modDownstream.h"

#include "utilities/LogFile.h"

namespace postwarden {

modDownstream::modDownstream(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_pop3({parts.config, parts.log, parts.mailbox}),
      m_relay({parts.config, parts.log, parts.mailbox, parts.trusted}) {
    connect(&m_pop3, &LocalPop3Server::clientCommand, this, &modDownstream::clientCommand);
    connect(&m_pop3, &LocalPop3Server::serverLine, this, &modDownstream::serverLine);
    connect(&m_relay, &SmtpRelay::relayText, this, &modDownstream::relayText);
    connect(&m_pop3, &LocalPop3Server::quitFinished, this, &modDownstream::startDownstreamListen);
    // When the relay's server has closed, its listener comes back without cutting off a mail
    // client that is collecting at that moment.
    connect(&m_relay, &SmtpRelay::listenersWanted, this, &modDownstream::restoreListeners);
    connect(&m_pop3, &LocalPop3Server::listenFailed, this, &modDownstream::logListenFailure);
    connect(&m_relay, &SmtpRelay::listenFailed, this, &modDownstream::logListenFailure);
}

modDownstream::~modDownstream() = default;

void modDownstream::startDownstreamListen() {
    m_pop3.close();
    if (m_relay.relayIdle())
        m_relay.closeDownstream();
    if (!m_pop3.listen())
        logListenFailure(m_pop3.socket().lastErrorNumber(), m_pop3.socket().lastErrorDescription());
    if (!m_relay.relayIdle() || m_relay.isListening())
        return;
    if (!m_relay.listen())
        logListenFailure(m_relay.downstream().lastErrorNumber(), m_relay.downstream().lastErrorDescription());
}

void modDownstream::restoreListeners() {
    if (m_pop3.socket().isClosed() && !m_pop3.listen())
        logListenFailure(m_pop3.socket().lastErrorNumber(), m_pop3.socket().lastErrorDescription());
    if (m_relay.relayIdle() && m_relay.downstream().isClosed() && !m_relay.listen())
        logListenFailure(m_relay.downstream().lastErrorNumber(), m_relay.downstream().lastErrorDescription());
}

bool modDownstream::isDownstreamClosed() const {
    return m_pop3.socket().isClosed();
}

void modDownstream::closeSockets() {
    m_pop3.close();
    m_relay.closeAll();
}

void modDownstream::logListenFailure(int number, const QString& description) {
    m_parts.log.writeLog(QStringLiteral("startDownstreamListen\r\n") + description +
                         QStringLiteral("\r\nWinsock Error: ") + QString::number(number) +
                         QStringLiteral("\r\n"));
}

} // namespace postwarden
