#pragma once

#include "platform/SocketComponent.h"
#include "servers/DownstreamMailbox.h"
#include "servers/Pop3CommandParser.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <optional>

namespace postwarden {

struct AppConfig;
class LogFile;

// The POP3 server the mail client collects its accepted mail from (RFC 1939, the commands it
// needs). One client at a time: the socket `Downstream` either listens or carries the one
// connection, so a second client is refused by the operating system.
//
// Transitions: Closed -> listen() -> Listening -> connection request -> (another machine:
// refused, Listening again) | Connected, greeted -> USER/PASS -> authenticated -> QUIT ->
// waiting for the client's close (with a deadline) -> Closed -> quitFinished().
// A client that closes, a socket error or a flooding client ends the connection and the
// listener is restored at once.
class LocalPop3Server final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const AppConfig& config;
        LogFile& log;
        DownstreamMailbox& mailbox;
    };

    static constexpr int quitCloseWaitMilliseconds = 10000;

    explicit LocalPop3Server(Parts parts, QObject* parent = nullptr);
    ~LocalPop3Server() override;

    SocketComponent& socket() { return m_socket; }
    const SocketComponent& socket() const { return m_socket; }

    // Listens on pop3LocalPort; false (with the socket's error kept) when that fails.
    bool listen();
    void close();
    bool isListening() const { return m_socket.state() == SocketState::Listening; }
    void setQuitCloseWait(int milliseconds) { m_quitWait.setInterval(milliseconds); }

  Q_SIGNALS:
    // For the monitor's downstream pane: what the client sent (passwords masked) and what
    // the server answered.
    void clientCommand(const QByteArray& text);
    void serverLine(const QByteArray& text);
    // The client has closed after QUIT, or the wait for it ran out: the listeners restart.
    void quitFinished();
    // A listener that could not be restored, with the socket's error.
    void listenFailed(int number, const QString& description);

  private:
    void onConnectionRequest();
    void onDataArrival();
    void onClosedByPeer();
    void onError(int number, const QString& description);
    void endConnection();
    void restoreListener();
    void finishQuit();

    void handle(const Pop3CommandParser::Result& command);
    void sendDownstream(const QByteArray& text);
    void sendRaw(const QByteArray& bytes);
    void sendStat();
    void sendList();
    void sendScanLine(qint64 n);
    void sendMessage(qint64 n);
    // A client that asks for more than one body line gets them (RFC 1939); fetchmail takes
    // whole messages this way and would otherwise store them cut short.
    void sendTop(qint64 n, qint64 bodyLines);
    void markDeleted(qint64 n);

    void loadRecords();
    std::optional<DownstreamMailbox::Record> recordAt(qint64 n);
    static std::optional<QByteArray> readStored(const QString& uri);

    Parts m_parts;
    SocketComponent m_socket;
    QByteArray m_downstreamBuffer;
    QByteArray m_clientUserName;
    bool m_clientAuthenticated = false;
    bool m_quitting = false;
    QTimer m_quitWait;
    // Message n is m_records[n - 1]; read at STAT and LIST and at the first command that
    // needs it, so that each RETR finds its record without walking the table.
    QList<DownstreamMailbox::Record> m_records;
    bool m_recordsLoaded = false;
};

} // namespace postwarden
