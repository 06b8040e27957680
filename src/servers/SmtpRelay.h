#pragma once

#include "servers/LoopbackListener.h"
#include "servers/RelaySession.h"

#include <QObject>
#include <QSslCertificate>
#include <memory>
#include <optional>
#include <vector>

namespace postwarden {

struct AppConfig;
class DownstreamMailbox;
class LogFile;
class RelayCredentials;
class TrustedRecipients;

// The SMTP pass-through between the mail client and the real SMTP server. It listens all the
// time, so a client that connects right after another's QUIT, or beside it, is served: each
// client gets a session (RelaySession) with its own connection to the server, up to
// maxSessions at once. A client beyond that is told "421 4.3.2 Too many sessions, try again
// later" and closed, never refused by the operating system. A peer on another machine is
// closed and logged.
class SmtpRelay final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const AppConfig& config;
        LogFile& log;
        DownstreamMailbox& mailbox;
        TrustedRecipients& trusted;
        // What the relay logs in with for a client that does not (see RelaySession).
        RelayCredentials* credentials = nullptr;
    };

    // Sessions with a connection to the SMTP server at once.
    static constexpr int maxSessions = 5;

    // How the upstream side is protected, chosen by the upstream port: 465 is TLS from the first
    // byte (RFC 8314); 587 is upgraded with STARTTLS (RFC 3207) by the relay itself before the
    // client's session passes through; any other port stays plain, as the client's session is
    // passed through unchanged. Certificates are verified against the system's trust store and
    // the host name; nothing is sent in the clear when that fails.
    using Security = RelaySession::Security;
    static Security securityForPort(quint16 port);

    explicit SmtpRelay(Parts parts, QObject* parent = nullptr);
    ~SmtpRelay() override;

    // No session is in progress: every client has said QUIT or gone.
    bool relayIdle() const;
    // The relay follows its sessions; kept for the start-up that sets it.
    void setRelayIdle(bool) {}

    // Listens on smtpLocalPort; false (with the error kept) when that fails.
    bool listen();
    void closeDownstream();
    void closeAll();
    bool isListening() const { return m_listener.isListening(); }
    quint16 port() const { return m_listener.port(); }
    bool isDownstreamClosed() const { return !isListening() && m_sessions.empty(); }
    bool isUpstreamClosed() const;
    int sessionCount() const { return static_cast<int>(m_sessions.size()); }
    int lastErrorNumber() const { return m_listener.lastErrorNumber(); }
    QString lastErrorDescription() const { return m_listener.lastErrorDescription(); }
    // What is held in memory for all sessions now: their sockets' queues.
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
    // A session's server has closed and its client connection is gone: restart the listeners.
    void listenersWanted();

  private:
    struct SessionDeleter {
        void operator()(RelaySession* session) const;
    };

    void onConnection(QTcpSocket* socket);
    void onSessionFinished(RelaySession* session);

    Parts m_parts;
    LoopbackListener m_listener;
    std::vector<std::unique_ptr<RelaySession, SessionDeleter>> m_sessions;
    QList<QSslCertificate> m_extraAuthorities;
    std::optional<Security> m_securityOverride;
};

} // namespace postwarden
