#pragma once

#include "servers/DownstreamMailbox.h"
#include "servers/LoopbackListener.h"
#include "servers/Pop3CommandParser.h"
#include "servers/TopStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

namespace postwarden {

struct AppConfig;
class LogFile;

// The POP3 server the mail client collects its accepted mail from (RFC 1939, with CAPA from
// RFC 2449). It listens on the loopback addresses only and serves one session at a time; a
// client that connects while a session is open is told "-ERR [IN-USE]" and closed, and a
// client that reconnects right after QUIT or a drop is served.
//
// Session: connected, greeted -> USER/PASS -> transaction -> QUIT: the session's DELE marks
// become deletions, sign-off, the server closes. A drop, an idle time-out (RFC 1939 3) or a
// socket error ends the session without deleting anything. Every command in a piece is
// answered in order; a RETR or TOP is sent from its file in pieces, and the next command waits
// for it.
class LocalPop3Server final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const AppConfig& config;
        LogFile& log;
        DownstreamMailbox& mailbox;
    };

    // How long a closing connection may take to hand over its last bytes.
    static constexpr int quitCloseWaitMilliseconds = 10000;
    // RFC 1939 3: an inactivity timer of at least 10 minutes.
    static constexpr int idleTimeoutMilliseconds = 10 * 60 * 1000;
    // A RETR keeps at most this much queued for the client.
    static constexpr qint64 sendWindow = 256 * 1024;

    explicit LocalPop3Server(Parts parts, QObject* parent = nullptr);
    ~LocalPop3Server() override;

    // Listens on pop3LocalPort; false (with the error kept) when that fails.
    bool listen();
    // Stops listening and ends the session, deleting nothing.
    void close();
    bool isListening() const { return m_listener.isListening(); }
    // Neither listening nor serving a session.
    bool isClosed() const { return !isListening() && !m_client; }
    bool inSession() const { return m_client != nullptr; }
    quint16 port() const { return m_listener.port(); }
    int lastErrorNumber() const { return m_listener.lastErrorNumber(); }
    QString lastErrorDescription() const { return m_listener.lastErrorDescription(); }

    void setQuitCloseWait(int milliseconds) { m_quitCloseWait = milliseconds; }
    void setIdleTimeout(int milliseconds) { m_idle.setInterval(milliseconds); }

    // The unique-id of a message (RFC 1939 7, UIDL): the record's row number in the store and
    // the stored file's name. Stable for as long as the record lives; the file's name comes from
    // the time of its download and is never given to two files that exist at once, and a row
    // number is reused only after its record is gone, so the pair never names another message.
    static QByteArray uniqueId(const DownstreamMailbox::Record& record);

  Q_SIGNALS:
    // For the monitor's downstream pane: what the client sent (passwords masked) and what
    // the server answered.
    void clientCommand(const QByteArray& text);
    void serverLine(const QByteArray& text);
    // A session ended with QUIT.
    void quitFinished();

  private:
    struct ClientDeleter {
        void operator()(QTcpSocket* socket) const;
    };

    void onConnection(QTcpSocket* socket);
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void endSession();
    void releaseClient();
    void processBuffer();

    void handle(const Pop3CommandParser::Result& command);
    void sendDownstream(const QByteArray& text);
    void sendRaw(const QByteArray& bytes);
    void sendStat();
    void sendList();
    void sendScanLine(qint64 n);
    void sendUidl(const std::optional<qint64>& n);
    void sendMessage(qint64 n);
    // A client that asks for more than one body line gets them (RFC 1939); fetchmail takes
    // whole messages this way and would otherwise store them cut short.
    void sendTop(qint64 n, qint64 bodyLines);
    void markDeleted(qint64 n);
    void quit();
    void pumpMessage();

    // Starts sending a stored file: the RETR answer as stored, or TOP's made from it.
    bool startSending(const std::optional<DownstreamMailbox::Record>& record, std::optional<qint64> topLines);

    const QList<DownstreamMailbox::Record>& records();
    // Message n, unless it is beyond the mailbox or marked deleted in this session (RFC 1939 5:
    // a deleted message may not be referred to again).
    std::optional<DownstreamMailbox::Record> recordAt(qint64 n);
    bool isMarked(const DownstreamMailbox::Record& record) const { return m_marks.contains(record.id); }
    // The message's size as LIST and STAT give it; 0 when its file cannot be read.
    qint64 octetsOf(const DownstreamMailbox::Record& record);

    Parts m_parts;
    LoopbackListener m_listener;
    std::unique_ptr<QTcpSocket, ClientDeleter> m_client;
    QByteArray m_downstreamBuffer;
    QByteArray m_clientUserName;
    bool m_clientAuthenticated = false;
    QTimer m_idle;
    int m_quitCloseWait = quitCloseWaitMilliseconds;
    // The messages are fixed for the session at login: message n is m_records[n - 1].
    QList<DownstreamMailbox::Record> m_records;
    bool m_recordsLoaded = false;
    // Record ids marked by DELE in this session; deleted only by QUIT (RFC 1939 6).
    QSet<qint64> m_marks;
    // The RETR or TOP being sent: the file up to m_sendingEnd, then what closes the answer.
    std::unique_ptr<QFile> m_sending;
    qint64 m_sendingEnd = 0;
    QByteArray m_sendingTail;
    std::optional<TopStream> m_top;
    // Sizes counted from the stored files, kept while a file stays as it was, so that the
    // files of a large mailbox are read once and not at every STAT.
    struct CountedSize {
        qint64 fileSize = 0;
        QDateTime modified;
        qint64 octets = 0;
    };
    QHash<QString, CountedSize> m_sizes;
};

} // namespace postwarden
