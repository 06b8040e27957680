#pragma once

#include "servers/RelayLogin.h"
#include "servers/SmtpSessionTracker.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace postwarden {

struct AppConfig;
class DownstreamMailbox;
class LogFile;
class RelayCredentials;
class TrustedRecipients;

// One mail client's connection through the relay and its own connection to the real SMTP
// server. It never speaks SMTP to the client and never changes what passes; it follows the
// session (see SmtpSessionTracker) to trust every recipient the server accepted and to know
// when the client is done. Each direction stops reading while the other side has about a
// megabyte queued, so a server that stops reading holds the client back instead of filling
// memory.
//
// Transitions: upstream connecting -> traffic both ways -> QUIT seen -> either the client
// closes (what it sent last still goes upstream, then the upstream connection closes) or the
// upstream server closes (its last answer goes to the client, which is closed after a short
// grace). An upstream that cannot be reached, or fails later, gives the client a 421; a client
// that fails is dropped. Every way ends in finished(), once.
//
// The relay's own login: a client that sends MAIL without having sent AUTH, to a server whose
// EHLO reply offers AUTH, is held at its MAIL while the relay logs in with the credentials it
// was given (RelayLogin), over TLS or to a server on this machine only. The login's lines and
// replies never reach the client; its MAIL and everything after it then go on unchanged. A
// client that sends its own AUTH (or STARTTLS) is passed through as it always was.
class RelaySession final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const AppConfig& config;
        LogFile& log;
        DownstreamMailbox& mailbox;
        TrustedRecipients& trusted;
        // What the relay logs in with for a client that does not; none: it never does.
        RelayCredentials* credentials = nullptr;
    };

    // How the upstream side is protected (see SmtpRelay::securityForPort).
    enum class Security { Plain, ImplicitTls, StartTls };

    // Lets the upstream server's last answer reach the client before its connection closes.
    static constexpr int upstreamCloseGraceMilliseconds = 2000;
    static constexpr int upstreamConnectMilliseconds = 30000;
    // What one side may have queued before the session stops reading the other.
    static constexpr qint64 queueBound = 1024 * 1024;
    static constexpr qint64 readPiece = 64 * 1024;

    // Takes the client's connection; start() connects upstream.
    RelaySession(Parts parts, QTcpSocket* client, Security security,
                 const QList<QSslCertificate>& authorities, QObject* parent = nullptr);
    ~RelaySession() override;

    void start();
    // Closes both connections at once, without finished().
    void abandon();

    // The client said QUIT: the session is done as far as the client is concerned.
    bool quitSeen() const { return m_quitSeen; }
    // Has, or is opening, its connection to the SMTP server.
    bool holdsUpstream() const { return m_upstream != nullptr; }
    bool trafficHidden() const { return m_tracker.trafficHidden(); }
    // What is held in memory for the session now: both sockets' queues.
    qint64 bufferedBytes() const;

  Q_SIGNALS:
    void finished();
    void relayText(const QByteArray& text);
    void certificateRefused(const QString& reason);
    // The SMTP server closed its side after the session: the listeners may be looked at.
    void upstreamEnded();

  private:
    struct SocketDeleter {
        void operator()(QTcpSocket* socket) const;
    };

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
    void finish();
    // Client bytes to the server, as the tracker follows them.
    void forwardClient(const QByteArray& bytes);
    // Client lines up to a MAIL that needs the relay's login, which is held with what follows.
    void watchClient(const QByteArray& piece);
    // Reads the server's EHLO reply for the mechanisms it offers.
    void watchServer(const QByteArray& piece);
    // Starts the login once every reply the client awaits has reached it.
    void maybeLogIn();
    QCoro::Task<> logIn();
    void readLoginReplies();
    // Ends the relay's part: the held client bytes go on, and the session passes through.
    void releaseHeld();

    Parts m_parts;
    std::unique_ptr<QTcpSocket, SocketDeleter> m_client;
    std::unique_ptr<QSslSocket, SocketDeleter> m_upstream;
    bool m_upstreamReady = false;
    Security m_security;
    QList<QSslCertificate> m_authorities;
    enum class Negotiation { Greeting, Ehlo, StartTls, Handshake };
    Negotiation m_negotiation = Negotiation::Greeting;
    QByteArray m_negotiationBuffer;
    QByteArray m_greeting;
    QString m_sslErrors;
    bool m_quitSeen = false;
    bool m_finished = false;
    SmtpSessionTracker m_tracker;
    QTimer m_closeGrace;
    QTimer m_connectDeadline;

    enum class Login { Off, Watching, Holding, Asking, Authenticating };
    Login m_login = Login::Off;
    QByteArray m_clientLine;
    QByteArray m_serverLine;
    QList<QByteArray> m_offered;
    QByteArray m_held;
    QByteArray m_loginReplies;
    RelayLogin m_relayLogin;
};

} // namespace postwarden
