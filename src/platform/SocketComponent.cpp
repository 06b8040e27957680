#include "platform/SocketComponent.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

namespace postwarden {

namespace {
// Sockets are released with deleteLater so that a handler running inside one of their
// signals never sees its object vanish.
// A connected socket first sends what is queued, then goes; one that never finishes
// closing is dropped after half a minute.
void releaseSocket(QTcpSocket* s) {
    if (!s)
        return;
    s->disconnect();
    if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() > 0) {
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(30000, s, [s] {
            s->abort();
            s->deleteLater();
        });
        s->disconnectFromHost();
        return;
    }
    s->abort();
    s->deleteLater();
}

QString dottedIPv4(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}
} // namespace

SocketComponent::SocketComponent(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_socket(nullptr, releaseSocket) {}

SocketComponent::~SocketComponent() = default;

SocketState SocketComponent::state() const {
    if (m_socket)
        return socketStateOf(m_socket->state(), m_inError);
    if (m_server && m_server->isListening())
        return m_server->hasPendingConnections() ? SocketState::ConnectionPending : SocketState::Listening;
    return m_inError ? SocketState::Error : SocketState::Closed;
}

bool SocketComponent::listen(quint16 port) {
    close();
    m_server = std::make_unique<QTcpServer>();
    m_server->setMaxPendingConnections(1);
    connect(m_server.get(), &QTcpServer::newConnection, this, &SocketComponent::connectionRequest);
    if (!m_server->listen(QHostAddress::Any, port)) {
        recordError(static_cast<int>(m_server->serverError()), m_server->errorString());
        m_server.reset();
        return false;
    }
    return true;
}

QTcpSocket* SocketComponent::accept() {
    if (!m_server)
        return nullptr;
    QTcpSocket* incoming = m_server->nextPendingConnection();
    // The connection is the listener's child and this runs inside the listener's own signal:
    // take the connection out first, then let the listener go once its signal has returned.
    if (incoming)
        incoming->setParent(nullptr);
    QTcpServer* listener = m_server.release();
    listener->close();
    listener->disconnect(this);
    listener->deleteLater();
    if (!incoming)
        return nullptr;
    adopt(incoming);
    return incoming;
}

void SocketComponent::connectToHost(const QString& host, quint16 port) {
    close();
    // A TLS-capable socket that stays plain until its owner starts encryption on it.
    adopt(new QSslSocket());
    m_socket->connectToHost(host, port);
}

void SocketComponent::adopt(QTcpSocket* socket) {
    m_inError = false;
    m_socket.reset(socket);
    connect(socket, &QTcpSocket::connected, this, &SocketComponent::connected);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (m_socket)
            Q_EMIT dataArrival(m_socket->bytesAvailable());
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (!m_socket)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            Q_EMIT closedByPeer();
            return;
        }
        recordError(static_cast<int>(error), m_socket->errorString());
        Q_EMIT errorOccurred(m_errorNumber, m_errorDescription);
    });
}

void SocketComponent::sendData(const QByteArray& bytes) {
    if (m_socket)
        m_socket->write(bytes);
}

QByteArray SocketComponent::getData() {
    return m_socket ? m_socket->readAll() : QByteArray();
}

void SocketComponent::close() {
    m_server.reset();
    m_socket.reset();
    m_inError = false;
}

QString SocketComponent::localIP() const {
    return m_socket ? dottedIPv4(m_socket->localAddress()) : QString();
}

QString SocketComponent::remoteHostIP() const {
    return m_socket ? dottedIPv4(m_socket->peerAddress()) : QString();
}

quint16 SocketComponent::listeningPort() const {
    return m_server ? m_server->serverPort() : 0;
}

void SocketComponent::recordError(int number, const QString& description) {
    m_errorNumber = number;
    m_errorDescription = description;
    m_inError = true;
}

QString SocketComponent::errorLogEntry() const {
    return errorLogEntry(m_name, m_errorDescription, m_errorNumber);
}

QString SocketComponent::errorLogEntry(const QString& name, const QString& description, int number) {
    return name + QStringLiteral("_Error\r\n") + description + QStringLiteral("\r\nWinsock Error: ") +
           QString::number(number) + QStringLiteral("\r\n");
}

} // namespace postwarden
