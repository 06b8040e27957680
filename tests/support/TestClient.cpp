#include "support/TestClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace postwarden::test {

bool TestClient::waitFor(const std::function<bool()>& done, int ms) {
    // A local event loop that leaves on the socket's signals or the deadline; the server
    // under test runs in the same loop.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        m_received += m_socket.readAll();
        if (done())
            return true;
        loop.exec();
        m_received += m_socket.readAll();
    }
    return true;
}

bool TestClient::connectTo(quint16 port, const QString& host, int ms) {
    m_socket.connectToHost(host, port);
    return waitFor(
               [this] {
                   return m_socket.state() == QAbstractSocket::ConnectedState ||
                          m_socket.state() == QAbstractSocket::UnconnectedState;
               },
               ms) &&
           m_socket.state() == QAbstractSocket::ConnectedState;
}

void TestClient::send(const QByteArray& bytes) {
    m_socket.write(bytes);
}

QByteArray TestClient::takeUntil(const QByteArray& suffix, int ms) {
    waitFor([&] { return m_received.endsWith(suffix); }, ms);
    return std::exchange(m_received, {});
}

QByteArray TestClient::takeAtLeast(qsizetype bytes, int ms) {
    waitFor([&] { return m_received.size() >= bytes; }, ms);
    return std::exchange(m_received, {});
}

bool TestClient::waitClosed(int ms) {
    return waitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, ms);
}

} // namespace postwarden::test
