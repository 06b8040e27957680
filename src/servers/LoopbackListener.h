#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace postwarden {

// Listens for the mail client on the loopback addresses only, 127.0.0.1 and ::1, so that no
// other machine can reach the local servers at all. A machine without IPv6 listens on
// 127.0.0.1 alone. It keeps listening while connections are served; what to do with a second
// client is the server's decision.
class LoopbackListener final : public QObject {
    Q_OBJECT
  public:
    explicit LoopbackListener(QObject* parent = nullptr);
    ~LoopbackListener() override;

    // False (with the error kept) when 127.0.0.1 could not be listened on.
    bool listen(quint16 port);
    void close();
    bool isListening() const;
    quint16 port() const;

    // An address as the log shows it: dotted IPv4 text, also for an IPv4-mapped address.
    static QString dottedAddress(const QHostAddress& address);

    // Lets a connection go: what is queued is handed over first, then it closes; one that never
    // finishes closing is dropped after `ms`. It is deleted later, so that a handler running
    // inside one of its signals never sees it vanish.
    static void retire(QTcpSocket* socket, int ms = 10000);

    int lastErrorNumber() const { return m_errorNumber; }
    QString lastErrorDescription() const { return m_errorDescription; }

  Q_SIGNALS:
    // A new connection, without a parent; the receiver owns it.
    void connection(QTcpSocket* socket);

  private:
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    int m_errorNumber = 0;
    QString m_errorDescription;
};

} // namespace postwarden
