#include "servers/SmtpRelay.h"

#include "platform/SocketComponent.h"
#include "servers/DownstreamMailbox.h"
#include "servers/TrustedRecipients.h"
#include "settings/AppConfig.h"
#include "utilities/LogFile.h"

namespace postwarden {

namespace {
// RFC 5321 4.2.3: the service is not available and the channel closes.
const QByteArray unreachableReply("421 Postwarden could not reach the SMTP server, closing connection\r\n");
const QString clientName = QStringLiteral("smtpDownstream");
const QString upstreamName = QStringLiteral("smtpUpstream");
} // namespace

void SmtpRelay::SocketDeleter::operator()(QTcpSocket* socket) const {
    LoopbackListener::retire(socket);
}

SmtpRelay::SmtpRelay(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {
    m_closeGrace.setSingleShot(true);
    m_closeGrace.setInterval(upstreamCloseGraceMilliseconds);
    connect(&m_closeGrace, &QTimer::timeout, this, &SmtpRelay::afterUpstreamClosed);
    m_connectDeadline.setSingleShot(true);
    m_connectDeadline.setInterval(upstreamConnectMilliseconds);
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        upstreamFailed(static_cast<int>(QAbstractSocket::SocketTimeoutError),
                       QStringLiteral("The connection to the SMTP server timed out"));
    });
    connect(&m_listener, &LoopbackListener::connection, this, &SmtpRelay::onConnection);
}

SmtpRelay::~SmtpRelay() = default;

bool SmtpRelay::listen() {
    return m_listener.listen(AppConfig::portNumber(m_parts.config.smtpLocalPort));
}

void SmtpRelay::closeDownstream() {
    m_listener.close();
    m_client.reset();
}

void SmtpRelay::closeAll() {
    m_closeGrace.stop();
    m_connectDeadline.stop();
    closeDownstream();
    m_upstream.reset();
    m_upstreamReady = false;
}

qint64 SmtpRelay::bufferedBytes() const {
    qint64 total = 0;
    for (const QTcpSocket* s :
         {static_cast<const QTcpSocket*>(m_client.get()), static_cast<const QTcpSocket*>(m_upstream.get())}) {
        if (s)
            total += s->bytesToWrite() + s->bytesAvailable();
    }
    return total;
}

void SmtpRelay::onConnection(QTcpSocket* incoming) {
    std::unique_ptr<QTcpSocket, SocketDeleter> socket(incoming);
    // Only loopback addresses are listened on; a peer that still differs from the address it
    // reached is not the user's mail client.
    const QString local = LoopbackListener::dottedAddress(socket->localAddress());
    const QString peer = LoopbackListener::dottedAddress(socket->peerAddress());
    if (local != peer) {
        m_parts.log.writeLog(QStringLiteral("Hack attempt code 2 - local/remote ") + local +
                             QLatin1Char('/') + peer + QStringLiteral("\r\n"));
        return;
    }
    if (m_client)
        return; // one client at a time; the listener is closed while one is served
    // Nothing listens while a client is served.
    m_listener.close();
    m_relayIdle = false;
    m_tracker = SmtpSessionTracker();
    m_client = std::move(socket);
    // Unread bytes wait in the operating system, not here: that is the back-pressure.
    m_client->setReadBufferSize(readPiece);
    connect(m_client.get(), &QTcpSocket::readyRead, this, &SmtpRelay::pumpClient);
    connect(m_client.get(), &QTcpSocket::bytesWritten, this, &SmtpRelay::pumpUpstream);
    connect(m_client.get(), &QTcpSocket::disconnected, this, &SmtpRelay::onClientClosed);
    connect(m_client.get(), &QTcpSocket::errorOccurred, this, &SmtpRelay::onClientError);

    // A connection left from an earlier client is dropped.
    m_closeGrace.stop();
    m_upstream.reset(new QSslSocket());
    m_upstreamReady = false;
    m_upstream->setReadBufferSize(readPiece);
    connect(m_upstream.get(), &QTcpSocket::connected, this, &SmtpRelay::onUpstreamConnected);
    connect(m_upstream.get(), &QTcpSocket::readyRead, this, &SmtpRelay::pumpUpstream);
    connect(m_upstream.get(), &QTcpSocket::bytesWritten, this, &SmtpRelay::pumpClient);
    connect(m_upstream.get(), &QTcpSocket::disconnected, this, &SmtpRelay::onUpstreamClosed);
    connect(m_upstream.get(), &QTcpSocket::errorOccurred, this, &SmtpRelay::onUpstreamError);
    // The upstream greeting reaches the client through pumpUpstream.
    m_connectDeadline.start();
    m_upstream->connectToHost(m_parts.config.smtpServer,
                              AppConfig::portNumber(m_parts.config.smtpUpstreamPort));
}

void SmtpRelay::pumpClient() {
    if (!m_client || !m_upstream || !m_upstreamReady)
        return;
    while (m_client->bytesAvailable() > 0 && m_upstream->bytesToWrite() < queueBound) {
        const QByteArray piece = m_client->read(readPiece);
        SmtpSessionTracker::Events events;
        m_tracker.clientBytes(piece, events);
        m_upstream->write(piece);
        act(events);
        if (!m_client || !m_upstream)
            return;
    }
}

void SmtpRelay::pumpUpstream() {
    if (!m_client || !m_upstream)
        return;
    while (m_upstream->bytesAvailable() > 0 && m_client->bytesToWrite() < queueBound) {
        const QByteArray piece = m_upstream->read(readPiece);
        SmtpSessionTracker::Events events;
        m_tracker.serverBytes(piece, events);
        m_client->write(piece);
        act(events);
        if (!m_client || !m_upstream)
            return;
    }
}

void SmtpRelay::act(const SmtpSessionTracker::Events& events) {
    if (!events.shown.isEmpty())
        Q_EMIT relayText(events.shown);
    if (events.quit)
        m_relayIdle = true;
    if (m_parts.config.autoTrustRecipients == flagNo)
        return;
    for (const QByteArray& recipient : events.trusted)
        m_parts.trusted.addToWhiteList(QString::fromLatin1(recipient), QString());
}

void SmtpRelay::onClientClosed() {
    // What the client sent last still goes on; the queue is bounded by the read buffer.
    if (m_client && m_upstream && m_upstreamReady) {
        const QByteArray rest = m_client->readAll();
        SmtpSessionTracker::Events events;
        m_tracker.clientBytes(rest, events);
        m_upstream->write(rest);
        act(events);
    }
    m_client.reset();
    m_relayIdle = true;
    m_parts.mailbox.purgeDeleted();
    // The upstream connection stays; the next client or the server's own close ends it.
    restoreListener();
}

void SmtpRelay::onClientError(QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClientClosed();
        return;
    }
    if (m_client)
        m_parts.log.writeLog(
            SocketComponent::errorLogEntry(clientName, m_client->errorString(), static_cast<int>(error)));
    dropConnections();
}

void SmtpRelay::onUpstreamConnected() {
    m_connectDeadline.stop();
    m_upstreamReady = true;
    pumpClient();
}

void SmtpRelay::onUpstreamClosed() {
    if (!m_upstream)
        return;
    m_connectDeadline.stop();
    // Whatever the server said last still goes to the client.
    if (m_client) {
        const QByteArray rest = m_upstream->readAll();
        SmtpSessionTracker::Events events;
        m_tracker.serverBytes(rest, events);
        m_client->write(rest);
        act(events);
    }
    m_upstream.reset();
    m_upstreamReady = false;
    m_closeGrace.start();
}

void SmtpRelay::onUpstreamError(QAbstractSocket::SocketError error) {
    if (!m_upstream)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onUpstreamClosed();
        return;
    }
    upstreamFailed(static_cast<int>(error), m_upstream->errorString());
}

void SmtpRelay::upstreamFailed(int number, const QString& description) {
    m_connectDeadline.stop();
    m_parts.log.writeLog(SocketComponent::errorLogEntry(upstreamName, description, number));
    // The client hears why instead of waiting for a greeting that never comes.
    if (m_client) {
        m_client->write(unreachableReply);
        m_client->flush();
    }
    dropConnections();
}

void SmtpRelay::afterUpstreamClosed() {
    if (m_client) {
        m_client.reset();
        m_relayIdle = true;
    }
    Q_EMIT listenersWanted();
}

void SmtpRelay::dropConnections() {
    closeAll();
    m_relayIdle = true;
    restoreListener();
}

void SmtpRelay::restoreListener() {
    if (isListening() || m_client)
        return;
    if (!listen())
        Q_EMIT listenFailed(m_listener.lastErrorNumber(), m_listener.lastErrorDescription());
}

} // namespace postwarden
