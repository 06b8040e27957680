#pragma once

#include <QByteArray>
#include <QTcpSocket>

namespace postwarden::test {

// A raw TCP client for protocol tests, driven by the event loop that also runs the server
// under test: every wait is on the socket's signals, with a deadline.
class TestClient final {
  public:
    bool connectTo(quint16 port, const QString& host = QStringLiteral("127.0.0.1"), int ms = 5000);
    void send(const QByteArray& bytes);
    // Waits until what has arrived since the last take ends with `suffix`; returns it all.
    QByteArray takeUntil(const QByteArray& suffix, int ms = 5000);
    // Waits for the given number of bytes at least.
    QByteArray takeAtLeast(qsizetype bytes, int ms = 5000);
    // Waits until the peer has closed the connection.
    bool waitClosed(int ms = 5000);
    QByteArray pending() const { return m_received; }
    QTcpSocket& socket() { return m_socket; }

  private:
    bool waitFor(const std::function<bool()>& done, int ms);
    QTcpSocket m_socket;
    QByteArray m_received;
};

} // namespace postwarden::test
