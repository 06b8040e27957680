#pragma once

#include "servers/LoopbackListener.h"
#include "servers/SmtpSessionTracker.h"

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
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

    // How the upstream side is protected, chosen by the upstream port: 465 is TLS from the first
    // byte (RFC 8314); 587 is upgraded with STARTTLS (RFC 3207) by the relay itself before the
    // client's session passes through; any other port stays plain, as the client's session is
    // passed through unchanged. Certificates are verified against the system's trust store and
    // the host name; nothing is sent in the clear when that fails.
    enum class Security { Plain, ImplicitTls, StartTls };
    static Security securityForPort(quint16 port);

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

    // For tests: certificate authorities trusted beside the system's, and a security chosen
    // regardless of the port (tests cannot use the real ports).
    void addCaCertificates(const QList<QSslCertificate>& authorities) { m_extraAuthorities += authorities; }
    void setSecurityOverride(std::optional<Security> security) { m_securityOverride = security; }

  Q_SIGNALS:
    // The upstream server's certificate was refused; the log has the reason.
    void certificateRefused(const QString& reason);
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
    void onUpstreamEncrypted();
    // Before the client's session passes through on 587: greeting, EHLO, STARTTLS.
    void negotiateStartTls();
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
    Security m_security = Security::Plain;
    enum class Negotiation { Greeting, Ehlo, StartTls, Handshake };
    Negotiation m_negotiation = Negotiation::Greeting;
    QByteArray m_negotiationBuffer;
    QByteArray m_greeting;
    QString m_sslErrors;
    QList<QSslCertificate> m_extraAuthorities;
    std::optional<Security> m_securityOverride;
    bool m_relayIdle = true;
    SmtpSessionTracker m_tracker;
    QTimer m_closeGrace;
    QTimer m_connectDeadline;
};

} // namespace postwarden
