#pragma once

#include "platform/SocketComponent.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace postwarden {

struct AppConfig;
class DownstreamMailbox;
class LogFile;
class TrustedRecipients;

// The SMTP pass-through between the mail client and the real SMTP server. It never speaks
// SMTP itself and never changes what passes; it only watches the start of what the client
// sends, to trust every recipient and to know when the client is done.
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
    // A client line longer than this is passed on without waiting for its line feed.
    static constexpr qsizetype maxBuffer = 65536;

    explicit SmtpRelay(Parts parts, QObject* parent = nullptr);
    ~SmtpRelay() override;

    SocketComponent& downstream() { return m_downstream; }
    const SocketComponent& downstream() const { return m_downstream; }
    SocketComponent& upstream() { return m_upstream; }

    bool relayIdle() const { return m_relayIdle; }
    void setRelayIdle(bool idle) { m_relayIdle = idle; }
    bool relayTrafficHidden() const { return m_relayTrafficHidden; }

    // Listens on smtpLocalPort; false (with the socket's error kept) when that fails.
    bool listen();
    void closeDownstream();
    void closeAll();
    bool isListening() const { return m_downstream.state() == SocketState::Listening; }

  Q_SIGNALS:
    // The client's text for the monitor's downstream pane.
    void relayText(const QByteArray& text);
    // The upstream server has closed and the client connection is gone: restart the listeners.
    void listenersWanted();
    void listenFailed(int number, const QString& description);

  private:
    void onConnectionRequest();
    void onClientData();
    void onClientClosed();
    void onClientError(int number, const QString& description);
    void onUpstreamConnected();
    void onUpstreamData();
    void onUpstreamClosed();
    void onUpstreamError(int number, const QString& description);
    void afterUpstreamClosed();
    void forward();
    void dropConnections();
    void restoreListener();

    Parts m_parts;
    SocketComponent m_downstream;
    SocketComponent m_upstream;
    bool m_relayIdle = true;
    bool m_relayTrafficHidden = false;
    // The buffer was passed on in the middle of a line, so its next piece is no line start.
    bool m_midLine = false;
    QByteArray m_relayBuffer;
    QTimer m_closeGrace;
    QTimer m_connectDeadline;
};

} // namespace postwarden
