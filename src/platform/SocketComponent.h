#pragma once

#include "platform/SocketState.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace postwarden {

// One named, event-driven TCP endpoint of the program (Upstream, Downstream, smtpDownstream,
// smtpUpstream). It is either listening for one connection or holds one connection, and
// reports the numbered state the log entries use.
//
// Transitions: Closed -> listen() -> Listening -> accept() -> Connected -> close() -> Closed;
//              Closed -> connectToHost() -> ResolvingHost/Connecting -> Connected | Error.
class SocketComponent final : public QObject {
    Q_OBJECT
  public:
    explicit SocketComponent(QString name, QObject* parent = nullptr);
    ~SocketComponent() override;

    const QString& name() const { return m_name; }
    SocketState state() const;
    int stateNumber() const { return postwarden::stateNumber(state()); }
    bool isClosed() const { return state() == SocketState::Closed || state() == SocketState::Error; }

    // Listens on all of the machine's addresses. Returns false and keeps the error on failure.
    bool listen(quint16 port);
    // Takes over the connection the listener announced and stops listening.
    QTcpSocket* accept();
    void connectToHost(const QString& host, quint16 port);
    void sendData(const QByteArray& bytes);
    // Everything that has arrived and not yet been taken.
    QByteArray getData();
    void close();

    QString localIP() const;
    QString remoteHostIP() const;
    quint16 listeningPort() const;

    // The connection, for code that awaits it; null while listening or closed.
    QTcpSocket* socket() const { return m_socket.get(); }

    int lastErrorNumber() const { return m_errorNumber; }
    QString lastErrorDescription() const { return m_errorDescription; }
    // The log entry for the last error: name "_Error", description, "Winsock Error: " number.
    QString errorLogEntry() const;
    static QString errorLogEntry(const QString& name, const QString& description, int number);

  Q_SIGNALS:
    void connectionRequest();
    void connected();
    void dataArrival(qint64 bytes);
    void closedByPeer();
    void errorOccurred(int number, const QString& description);

  private:
    void adopt(QTcpSocket* socket);
    void recordError(int number, const QString& description);

    QString m_name;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QTcpSocket, void (*)(QTcpSocket*)> m_socket;
    int m_errorNumber = 0;
    QString m_errorDescription;
    bool m_inError = false;
};

} // namespace postwarden
