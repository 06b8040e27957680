#include "servers/SmtpRelay.h"

#include "utilities/LogFile.h"
#include "servers/DownstreamMailbox.h"
#include "servers/RelayLine.h"
#include "servers/TrustedRecipients.h"
#include "settings/AppConfig.h"

namespace postwarden {

namespace {
// RFC 5321 4.2.3: the service is not available and the channel closes.
const QByteArray unreachableReply("421 Postwarden could not reach the SMTP server, closing connection\r\n");
} // namespace

SmtpRelay::SmtpRelay(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_downstream(QStringLiteral("smtpDownstream")),
      m_upstream(QStringLiteral("smtpUpstream")) {
    m_closeGrace.setSingleShot(true);
    m_closeGrace.setInterval(upstreamCloseGraceMilliseconds);
    connect(&m_closeGrace, &QTimer::timeout, this, &SmtpRelay::afterUpstreamClosed);
    m_connectDeadline.setSingleShot(true);
    m_connectDeadline.setInterval(upstreamConnectMilliseconds);
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        onUpstreamError(static_cast<int>(QAbstractSocket::SocketTimeoutError),
                        QStringLiteral("The connection to the SMTP server timed out"));
    });

    connect(&m_downstream, &SocketComponent::connectionRequest, this, &SmtpRelay::onConnectionRequest);
    connect(&m_downstream, &SocketComponent::dataArrival, this, &SmtpRelay::onClientData);
    connect(&m_downstream, &SocketComponent::closedByPeer, this, &SmtpRelay::onClientClosed);
    connect(&m_downstream, &SocketComponent::errorOccurred, this, &SmtpRelay::onClientError);
    connect(&m_upstream, &SocketComponent::connected, this, &SmtpRelay::onUpstreamConnected);
    connect(&m_upstream, &SocketComponent::dataArrival, this, &SmtpRelay::onUpstreamData);
    connect(&m_upstream, &SocketComponent::closedByPeer, this, &SmtpRelay::onUpstreamClosed);
    connect(&m_upstream, &SocketComponent::errorOccurred, this, &SmtpRelay::onUpstreamError);
}

SmtpRelay::~SmtpRelay() = default;

bool SmtpRelay::listen() {
    return m_downstream.listen(AppConfig::portNumber(m_parts.config.smtpLocalPort));
}

void SmtpRelay::closeDownstream() {
    m_downstream.close();
    m_relayBuffer.clear();
    m_midLine = false;
}

void SmtpRelay::closeAll() {
    m_closeGrace.stop();
    m_connectDeadline.stop();
    closeDownstream();
    m_upstream.close();
}

void SmtpRelay::onConnectionRequest() {
    m_relayIdle = false;
    m_relayTrafficHidden = false;
    m_relayBuffer.clear();
    m_midLine = false;
    if (!m_downstream.accept()) {
        m_relayIdle = true;
        return;
    }
    const QString local = m_downstream.localIP();
    const QString peer = m_downstream.remoteHostIP();
    if (local != peer) {
        m_parts.log.writeLog(QStringLiteral("Hack attempt code 2 - local/remote ") + local +
                             QLatin1Char('/') + peer + QStringLiteral("\r\n"));
        m_downstream.close();
        m_relayIdle = true;
        restoreListener();
        return;
    }
    // A connection left from an earlier client is dropped.
    m_closeGrace.stop();
    m_upstream.close();
    // The upstream greeting reaches the client through the upstream data handler; a client
    // sends nothing before it has the greeting.
    m_connectDeadline.start();
    m_upstream.connectToHost(m_parts.config.smtpServer,
                             AppConfig::portNumber(m_parts.config.smtpUpstreamPort));
}

void SmtpRelay::onClientData() {
    m_relayBuffer += m_downstream.getData();
    if (m_relayBuffer.isEmpty())
        return;
    if (m_relayBuffer.back() != '\n') {
        // A line without end is passed on as it is, in bounded pieces.
        if (m_relayBuffer.size() > maxBuffer) {
            m_upstream.sendData(m_relayBuffer);
            m_relayBuffer.clear();
            m_midLine = true;
        }
        return;
    }
    const RelayLine::Result line = m_midLine ? RelayLine::Result{} : RelayLine::inspect(m_relayBuffer);
    m_midLine = false;
    if (line.kind == RelayLine::Kind::Auth) {
        Q_EMIT relayText(RelayLine::shownText(m_relayBuffer, line.kind));
        // The lines that follow AUTH carry the credentials; hide them until the next mail.
        m_relayTrafficHidden = true;
    } else if (!m_relayTrafficHidden) {
        Q_EMIT relayText(m_relayBuffer);
    }
    switch (line.kind) {
    case RelayLine::Kind::Quit:
        m_relayIdle = true;
        break;
    case RelayLine::Kind::MailFrom:
        m_relayTrafficHidden = false;
        break;
    case RelayLine::Kind::RcptTo:
        if (m_parts.config.autoTrustRecipients && !line.recipient.isEmpty())
            m_parts.trusted.addToWhiteList(QString::fromLatin1(line.recipient), QString());
        m_relayTrafficHidden = true;
        break;
    case RelayLine::Kind::Auth:
    case RelayLine::Kind::Other:
        break;
    }
    forward();
}

void SmtpRelay::forward() {
    m_upstream.sendData(m_relayBuffer);
    m_relayBuffer.clear();
}

void SmtpRelay::onClientClosed() {
    m_downstream.close();
    m_relayBuffer.clear();
    m_relayIdle = true;
    m_parts.mailbox.purgeDeleted();
    // The upstream connection stays; the next client or the server's own close ends it.
    restoreListener();
}

void SmtpRelay::onClientError(int number, const QString& description) {
    m_parts.log.writeLog(SocketComponent::errorLogEntry(m_downstream.name(), description, number));
    dropConnections();
}

void SmtpRelay::onUpstreamConnected() {
    m_connectDeadline.stop();
}

void SmtpRelay::onUpstreamData() {
    m_downstream.sendData(m_upstream.getData());
}

void SmtpRelay::onUpstreamClosed() {
    m_connectDeadline.stop();
    // Whatever the server said last still goes to the client.
    onUpstreamData();
    m_upstream.close();
    m_closeGrace.start();
}

void SmtpRelay::afterUpstreamClosed() {
    if (!m_downstream.isClosed() && !isListening()) {
        closeDownstream();
        m_relayIdle = true;
    }
    Q_EMIT listenersWanted();
}

void SmtpRelay::onUpstreamError(int number, const QString& description) {
    m_connectDeadline.stop();
    m_parts.log.writeLog(SocketComponent::errorLogEntry(m_upstream.name(), description, number));
    // The client hears why instead of waiting for a greeting that never comes.
    if (m_downstream.socket())
        m_downstream.sendData(unreachableReply);
    dropConnections();
}

void SmtpRelay::dropConnections() {
    closeAll();
    m_relayIdle = true;
    restoreListener();
}

void SmtpRelay::restoreListener() {
    if (!m_downstream.isClosed())
        return;
    if (!listen())
        Q_EMIT listenFailed(m_downstream.lastErrorNumber(), m_downstream.lastErrorDescription());
}

} // namespace postwarden
