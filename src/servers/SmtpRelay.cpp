#include "servers/SmtpRelay.h"

#include "settings/AppConfig.h"
#include "utilities/LogFile.h"

#include <algorithm>

namespace postwarden {

namespace {
// RFC 5321 4.2.3 and RFC 3463 4.3.2: the service is busy, and the client may try again.
const QByteArray tooManySessions("421 4.3.2 Too many sessions, try again later\r\n");
} // namespace

void SmtpRelay::SessionDeleter::operator()(RelaySession* session) const {
    // A session may end inside one of its own signals.
    session->abandon();
    session->deleteLater();
}

SmtpRelay::Security SmtpRelay::securityForPort(quint16 port) {
    switch (port) {
    case 465:
        return Security::ImplicitTls;
    case 587:
        return Security::StartTls;
    default:
        return Security::Plain;
    }
}

SmtpRelay::SmtpRelay(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {
    connect(&m_listener, &LoopbackListener::connection, this, &SmtpRelay::onConnection);
}

SmtpRelay::~SmtpRelay() = default;

bool SmtpRelay::relayIdle() const {
    return std::all_of(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return s->quitSeen(); });
}

bool SmtpRelay::listen() {
    return m_listener.listen(AppConfig::portNumber(m_parts.config.smtpLocalPort));
}

void SmtpRelay::closeDownstream() {
    m_listener.close();
}

void SmtpRelay::closeAll() {
    m_listener.close();
    m_sessions.clear();
}

bool SmtpRelay::isUpstreamClosed() const {
    return std::none_of(m_sessions.begin(), m_sessions.end(),
                        [](const auto& s) { return s->holdsUpstream(); });
}

qint64 SmtpRelay::bufferedBytes() const {
    qint64 total = 0;
    for (const auto& session : m_sessions)
        total += session->bufferedBytes();
    return total;
}

void SmtpRelay::onConnection(QTcpSocket* incoming) {
    // Only loopback addresses are listened on; a peer that still differs from the address it
    // reached is not the user's mail client.
    const QString local = LoopbackListener::dottedAddress(incoming->localAddress());
    const QString peer = LoopbackListener::dottedAddress(incoming->peerAddress());
    if (local != peer) {
        m_parts.log.writeLog(QStringLiteral("Hack attempt code 2 - local/remote ") + local +
                             QLatin1Char('/') + peer + QStringLiteral("\r\n"));
        LoopbackListener::retire(incoming);
        return;
    }
    // A session whose server has gone, waiting only to hand its last answer over, no longer
    // counts: what the limit bounds is the connections to the server.
    const auto busy =
        std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return s->holdsUpstream(); });
    if (busy >= maxSessions) {
        incoming->write(tooManySessions);
        LoopbackListener::retire(incoming);
        return;
    }
    const quint16 port = AppConfig::portNumber(m_parts.config.smtpUpstreamPort);
    std::unique_ptr<RelaySession, SessionDeleter> session(
        new RelaySession({m_parts.config, m_parts.log, m_parts.mailbox, m_parts.trusted, m_parts.credentials},
                         incoming, m_securityOverride.value_or(securityForPort(port)), m_extraAuthorities));
    RelaySession* raw = session.get();
    connect(raw, &RelaySession::relayText, this, &SmtpRelay::relayText);
    connect(raw, &RelaySession::certificateRefused, this, &SmtpRelay::certificateRefused);
    connect(raw, &RelaySession::upstreamEnded, this, &SmtpRelay::listenersWanted);
    connect(raw, &RelaySession::finished, this, [this, raw] { onSessionFinished(raw); });
    m_sessions.push_back(std::move(session));
    raw->start();
}

void SmtpRelay::onSessionFinished(RelaySession* session) {
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [session](const auto& s) { return s.get() == session; });
    if (it != m_sessions.end())
        m_sessions.erase(it);
}

} // namespace postwarden
