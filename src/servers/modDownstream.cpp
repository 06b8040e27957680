#include "servers/modDownstream.h"

#include "utilities/LogFile.h"

namespace postwarden {

modDownstream::modDownstream(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_pop3({parts.config, parts.log, parts.mailbox}),
      m_relay({parts.config, parts.log, parts.mailbox, parts.trusted}) {
    connect(&m_pop3, &LocalPop3Server::clientCommand, this, &modDownstream::clientCommand);
    connect(&m_pop3, &LocalPop3Server::serverLine, this, &modDownstream::serverLine);
    connect(&m_relay, &SmtpRelay::relayText, this, &modDownstream::relayText);
    // After a QUIT, and when the relay's server has closed, the listeners come back without
    // cutting off a mail client that is connected at that moment.
    connect(&m_pop3, &LocalPop3Server::quitFinished, this, &modDownstream::restoreListeners);
    connect(&m_relay, &SmtpRelay::listenersWanted, this, &modDownstream::restoreListeners);
    connect(&m_relay, &SmtpRelay::listenFailed, this, &modDownstream::logListenFailure);
}

modDownstream::~modDownstream() = default;

void modDownstream::startDownstreamListen() {
    // The POP3 listener starts afresh (on the port now set); a session in progress goes on, as
    // the listener no longer stops while a client is served.
    if (m_relay.relayIdle())
        m_relay.closeDownstream();
    if (!m_pop3.listen())
        logListenFailure(m_pop3.lastErrorNumber(), m_pop3.lastErrorDescription());
    if (!m_relay.relayIdle() || m_relay.isListening())
        return;
    if (!m_relay.listen())
        logListenFailure(m_relay.lastErrorNumber(), m_relay.lastErrorDescription());
}

void modDownstream::restoreListeners() {
    if (!m_pop3.isListening() && !m_pop3.listen())
        logListenFailure(m_pop3.lastErrorNumber(), m_pop3.lastErrorDescription());
    if (m_relay.relayIdle() && m_relay.isDownstreamClosed() && !m_relay.listen())
        logListenFailure(m_relay.lastErrorNumber(), m_relay.lastErrorDescription());
}

bool modDownstream::isDownstreamClosed() const {
    return !m_pop3.isListening();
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
