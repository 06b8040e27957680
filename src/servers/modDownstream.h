#pragma once

#include "servers/LocalPop3Server.h"
#include "servers/SmtpRelay.h"

#include <QObject>

namespace postwarden {

struct AppConfig;
class DownstreamMailbox;
class LogFile;
class RelayCredentials;
class TrustedRecipients;

// The local servers: the POP3 server the mail client collects from and the SMTP relay it
// sends through, with the listener (re)start the timer and start-up drive.
// Socket errors here never end the program: they are logged, the affected connections
// close and the listeners come back.
class modDownstream final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const AppConfig& config;
        LogFile& log;
        DownstreamMailbox& mailbox;
        TrustedRecipients& trusted;
        // What the SMTP relay logs in with for a mail client that does not.
        RelayCredentials* credentials = nullptr;
    };

    explicit modDownstream(Parts parts, QObject* parent = nullptr);
    ~modDownstream() override;

    // Starts each listener that is not listening on its port, leaving sessions in progress
    // alone.
    void startDownstreamListen();
    // The POP3 listener is not listening (it listens while a client is served, too).
    bool isDownstreamClosed() const;
    void setRelayIdle(bool idle) { m_relay.setRelayIdle(idle); }
    bool relayIdle() const { return m_relay.relayIdle(); }
    void closeSockets();

    LocalPop3Server& pop3() { return m_pop3; }
    SmtpRelay& relay() { return m_relay; }

  Q_SIGNALS:
    // For the monitor's downstream pane.
    void clientCommand(const QByteArray& text);
    void serverLine(const QByteArray& text);
    void relayText(const QByteArray& text);

  private:
    void logListenFailure(int number, const QString& description);
    void restoreListeners();

    Parts m_parts;
    LocalPop3Server m_pop3;
    SmtpRelay m_relay;
};

} // namespace postwarden
