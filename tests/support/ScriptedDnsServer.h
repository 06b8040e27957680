#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QUdpSocket>

namespace postwarden::test {

// A name server for the faults a real one won't produce on demand: it answers every query
// after a fixed delay, or never. Listed names get an A record of 127.0.0.2, others "no such
// name" (RFC 1035 section 4.1).
class ScriptedDnsServer final : public QObject {
    Q_OBJECT
  public:
    explicit ScriptedDnsServer(QObject* parent = nullptr);

    bool listen();
    QHostAddress address() const { return QHostAddress(QHostAddress::LocalHost); }
    quint16 port() const { return m_socket.localPort(); }

    QSet<QByteArray> listed; // lower case, without the final dot
    int delayMs = 0;
    bool silent = false;
    int queries = 0;

  private:
    void readQueries();

    QUdpSocket m_socket;
};

} // namespace postwarden::test
