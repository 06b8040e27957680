#include "servers/modDownstream.h"

#include "settings/AppConfig.h"
#include "utilities/LogFile.h"

namespace postwarden {

modDownstream::modDownstream(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_pop3({parts.config, parts.log, parts.mailbox}),
      m_relay({parts.config, parts.log, parts.mailbox, parts.trusted, parts.credentials}) {
    connect(&m_pop3, &LocalPop3Server::clientCommand, this, &modDownstream::clientCommand);
    connect(&m_pop3, &LocalPop3Server::serverLine, this, &modDownstream::serverLine);
    connect(&m_relay, &SmtpRelay::relayText, this, &modDownstream::relayText);
    // After a QUIT, and when the relay's server has closed, the listeners come back without
    // cutting off a mail client that is connected at that moment.
    connect(&m_pop3, &LocalPop3Server::quitFinished, this, &modDownstream::restoreListeners);
    connect(&m_relay, &SmtpRelay::listenersWanted, this, &modDownstream::restoreListeners);
}

modDownstream::~modDownstream() = default;

namespace {
// Whether a listener must (re)start: it is not listening, or not on the port now set. One that
// listens where it should is left alone, so that no client is ever refused meanwhile.
bool wantsListen(bool listening, quint16 port, const QString& setting) {
    const quint16 wanted = AppConfig::portNumber(setting);
    return !listening || (wanted != 0 && wanted != port);
}
} // namespace

void modDownstream::startDownstreamListen() {
    // Sessions in progress go on: neither listener stops while clients are served.
    if (wantsListen(m_pop3.isListening(), m_pop3.port(), m_parts.config.pop3LocalPort) && !m_pop3.listen())
        logListenFailure(m_pop3.lastErrorNumber(), m_pop3.lastErrorDescription());
    if (wantsListen(m_relay.isListening(), m_relay.port(), m_parts.config.smtpLocalPort) && !m_relay.listen())
        logListenFailure(m_relay.lastErrorNumber(), m_relay.lastErrorDescription());
}

void modDownstream::restoreListeners() {
    if (!m_pop3.isListening() && !m_pop3.listen())
        logListenFailure(m_pop3.lastErrorNumber(), m_pop3.lastErrorDescription());
    if (!m_relay.isListening() && !m_relay.listen())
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
