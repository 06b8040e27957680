#pragma once

#include "servers/LoopbackListener.h"
#include "servers/SmtpSessionTracker.h"

#include <QByteArray>
#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

namespace postwarden {

struct AppConfig;
class DownstreamMailbox;
class LogFile;
class TrustedRecipients;

// The SMTP pass-through between the mail client and the real SMTP server. It never speaks
// SMTP to the client and never changes what passes; it follows the session (see
// SmtpSessionTracker) to trust every recipient the server accepted and to know when the
// client is done. Each direction stops reading while the other side has about a megabyte
// queued, so a server that stops reading holds the client back instead of filling memory.
//
// Transitions: idle, listening -> connection request -> (another machine: refused, idle,
// listening again) | connected, upstream connecting -> traffic both ways -> QUIT seen: idle ->
// upstream closes -> after a short grace the client connection closes and the listeners
// restart. An upstream that cannot be reached, or fails later, gives the client a 421 and
// the relay is idle and listening again; a client that fails is dropped the same way.
class SmtpRelay final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const AppConfig& config;
        LogFile& log;
        DownstreamMailbox& mailbox;
        TrustedRecipients& trusted;
    };

    // Lets the upstream server's last answer reach the client before its connection closes.
    static constexpr int upstreamCloseGraceMilliseconds = 2000;
    static constexpr int upstreamConnectMilliseconds = 30000;
    // What one side may have queued before the relay stops reading the other.
    static constexpr qint64 queueBound = 1024 * 1024;
    static constexpr qint64 readPiece = 64 * 1024;

    explicit SmtpRelay(Parts parts, QObject* parent = nullptr);
    ~SmtpRelay() override;

    bool relayIdle() const { return m_relayIdle; }
    void setRelayIdle(bool idle) { m_relayIdle = idle; }
    bool relayTrafficHidden() const { return m_tracker.trafficHidden(); }

    // Listens on smtpLocalPort; false (with the error kept) when that fails.
    bool listen();
    void closeDownstream();
    void closeAll();
    bool isListening() const { return m_listener.isListening(); }
    bool isDownstreamClosed() const { return !isListening() && !m_client; }
    bool isUpstreamClosed() const { return !m_upstream; }
    int lastErrorNumber() const { return m_listener.lastErrorNumber(); }
    QString lastErrorDescription() const { return m_listener.lastErrorDescription(); }
    // What is held in memory for the session now: both sockets' queues.
    qint64 bufferedBytes() const;

  Q_SIGNALS:
    // The client's text for the monitor's downstream pane.
    void relayText(const QByteArray& text);
    // The upstream server has closed and the client connection is gone: restart the listeners.
    void listenersWanted();
    void listenFailed(int number, const QString& description);

  private:
    struct SocketDeleter {
        void operator()(QTcpSocket* socket) const;
    };

    void onConnection(QTcpSocket* socket);
    void onClientClosed();
    void onClientError(QAbstractSocket::SocketError error);
    void onUpstreamConnected();
    void onUpstreamClosed();
    void onUpstreamError(QAbstractSocket::SocketError error);
    void upstreamFailed(int number, const QString& description);
    void afterUpstreamClosed();
    // Client to server, while the server's queue has room.
    void pumpClient();
    // Server to client, while the client's queue has room.
    void pumpUpstream();
    void act(const SmtpSessionTracker::Events& events);
    void dropConnections();
    void restoreListener();

    Parts m_parts;
    LoopbackListener m_listener;
    std::unique_ptr<QTcpSocket, SocketDeleter> m_client;
    std::unique_ptr<QSslSocket, SocketDeleter> m_upstream;
    bool m_upstreamReady = false;
    bool m_relayIdle = true;
    SmtpSessionTracker m_tracker;
    QTimer m_closeGrace;
    QTimer m_connectDeadline;
};

} // namespace postwarden
