/*
 * Runs one QTcpServer for each loopback address, on a shared port, and passes their connections on
 * through a single signal. listen() puts the IPv4 server first in the list and fails without it,
 * so port() and isListening() need to ask only the front one. retire() keeps no listener state; it
 * closes a socket its caller is done with.
 */
#include "servers/LoopbackListener.h"

#include <QTimer>

namespace postwarden {

LoopbackListener::LoopbackListener(QObject* parent) : QObject(parent) {}

LoopbackListener::~LoopbackListener() = default;

bool LoopbackListener::listen(quint16 port) {
    close();
    for (const QHostAddress& address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto server = std::make_unique<QTcpServer>();
        QTcpServer* raw = server.get();
        connect(raw, &QTcpServer::newConnection, this, [this, raw] {
            while (QTcpSocket* socket = raw->nextPendingConnection()) {
                // QTcpServer is the parent of its pending sockets; left so, deleting the server
                // after close() would delete them too.
                socket->setParent(nullptr);
                Q_EMIT connection(socket);
            }
        });
        if (!raw->listen(address, port)) {
            if (address == QHostAddress(QHostAddress::LocalHostIPv6))
                continue; // no IPv6 on this machine
            m_errorNumber = static_cast<int>(raw->serverError());
            m_errorDescription = raw->errorString();
            close();
            return false;
        }
        // A port of 0 asks for any free port; ::1 then takes the same one.
        port = raw->serverPort();
        m_servers.push_back(std::move(server));
    }
    return true;
}

void LoopbackListener::close() {
    for (auto& server : m_servers) {
        server->close();
        server->disconnect(this);
        // Closing may run inside the server's own signal.
        server.release()->deleteLater();
    }
    m_servers.clear();
}

bool LoopbackListener::isListening() const {
    return !m_servers.empty() && m_servers.front()->isListening();
}

QString LoopbackListener::dottedAddress(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

void LoopbackListener::retire(QTcpSocket* socket, int ms) {
    if (!socket)
        return;
    // Cuts the owner's handlers, so that closing does not call back into it. This has to come
    // before the connect below, which it would otherwise remove.
    socket->disconnect();
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() == 0) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // With the socket as context, the timer's call is dropped once the socket has been deleted.
    QTimer::singleShot(ms, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

quint16 LoopbackListener::port() const {
    return m_servers.empty() ? 0 : m_servers.front()->serverPort();
}

} // namespace postwarden
