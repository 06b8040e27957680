#pragma once

#include "platform/SocketComponent.h"
#include "retrieval/UidlHistory.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace postwarden {

struct AppConfig;
class AccessTokens;
class Clock;
class LogFile;
class MonitorModel;
class ProgramDirectory;
class Setup;
class SpoolDisk;
class SpoolFile;

// The POP3 client (RFC 1939) that fetches new mail from the user's real server over the
// Upstream socket. One pollUpstream() is one retrieval:
//   close a left-over connection -> connect -> greeting -> USER, PASS -> STAT
//   -> for each message: RETR into a spool file, DELE once it is safely on disk
//   -> QUIT -> close, and reports how it ended and which spool files it wrote, in download
//   order; the application then decides what the user sees and files them.
// Nothing is filtered while the server connection is open. A retrieval runs exactly while the
// Upstream socket is not closed; every wait is awaited with a deadline.
//
// A time-out, a dropped connection or an answer that is not POP3 in the middle of a session
// cuts the session short: the connection is closed without another command, no DELE and no
// QUIT, so the server keeps every message (RFC 1939 deletes only at QUIT) and the next
// retrieval fetches them again. A late answer is never taken for the next command's.
//
// Encryption follows the port: on 995 TLS starts with the first byte; on any other port the
// session asks CAPA and, when the server offers STLS (RFC 2595), must use it before USER.
// Certificates are checked against the system's trust store and the server's name; a session
// whose certificate fails sends nothing more, so the password never crosses in the clear.
//
// The session asks UIDL and LIST. When every message has an id and a size, and no id is listed
// twice, the history of spooled messages (UidlHistory) decides: a message whose id and size
// match a record of this server and user is never downloaded again; it is deleted without
// downloading it, unless mail is left on the server (then only once it is older than the
// days the settings allow). New messages are recorded in batches, one sync a batch, before
// their DELE. Ids the server no longer lists are forgotten after an answered QUIT. Without
// usable ids the session works as it always did, downloading and deleting each message; mail
// cannot be left on such a server, and nothing is fetched from it while the setting is on.
//
// A message whose download fails the same way (a time-out, a dropped connection, an answer
// that is not POP3) in 3 polls in a row is left on the server and skipped from then on: the
// poll in which it fails the third time connects again at once and fetches the rest.
class modUpstream final : public QObject {
    Q_OBJECT
  public:
    struct Deadlines {
        std::chrono::milliseconds close{30000};
        std::chrono::milliseconds connect{30000};
        std::chrono::milliseconds reply{120000};
        std::chrono::milliseconds quit{10000};
    };

    struct Parts {
        const ProgramDirectory& dir;
        LogFile& log;
        Setup& setup;
        const Clock& clock;
        MonitorModel& monitor;
    };

    // How a retrieval ended, for the application to decide what follows.
    struct Outcome {
        enum class Ending {
            InOrder,            // QUIT answered, the socket closed
            Busy,               // a retrieval is already running; this one did nothing
            CutShort,           // a time-out, a drop or a broken answer: closed without QUIT
            CannotClose,        // a left-over connection did not close in time; nothing was sent
            NoServer,           // the settings name no POP3 server
            NotConnected,       // no connection within the deadline
            NotClosedAfterQuit, // the socket did not close after QUIT; the queue waits for start-up
        };
        Ending ending = Ending::InOrder;
        // More messages waited than the maximum allows; none was fetched.
        bool exceeded = false;
        qint64 waiting = 0;
        // The server answered the user name or the password with -ERR; the session ended with
        // QUIT at once. loginRefusal is the server's own text.
        bool loginRefused = false;
        QString loginRefusal;
        // No login was sent: it would have crossed to another machine in the clear.
        bool clearLoginRefused = false;
        // The refusal is new for the settings as they are: the user has not been told of it.
        bool firstTelling = false;
        // Messages were to be fetched: whatever was spooled is handed to the filter chain.
        bool queue = false;
        // The spool files written, in download order.
        QStringList spooled;
        // The address of the server the connection reached; empty when none was reached.
        QString peerAddress;
        // Mail is to be left on the server, but the server gives no usable ids: nothing was
        // fetched.
        bool leaveRefused = false;
        // Messages skipped from this poll on: their downloads failed the same way 3 polls in a row.
        struct Skipped {
            qint64 number = 0;
            qint64 size = -1; // -1: the server did not list it
        };
        QList<Skipped> skipped;
        // Why the first message that could not be written to the spool folder was not (a full
        // disk); empty when every one was. Such a message stays on the server.
        QString spoolFailure;

        bool inOrder() const { return ending == Ending::InOrder; }
    };

    explicit modUpstream(Parts parts, QObject* parent = nullptr);
    ~modUpstream() override;

    void setDeadlines(const Deadlines& deadlines) { m_deadlines = deadlines; }
    const Deadlines& deadlines() const { return m_deadlines; }

    static constexpr quint16 implicitTlsPort = 995;

    // Certificate authorities trusted beside the system's store. Only tests add any: the
    // program itself trusts the system's store alone.
    void addCaCertificatesForTests(const QList<QSslCertificate>& authorities) { m_extraCas += authorities; }

    // Where the access token comes from when the settings log in with a token (SASL).
    void setAccessTokens(AccessTokens& tokens) { m_tokens = &tokens; }

    // The disk the spool files are written to; tests record its steps.
    void setSpoolDisk(SpoolDisk& disk) { m_disk = &disk; }

    // One session with the server, up to the closed socket. It shows nothing itself.
    QCoro::Task<Outcome> pollUpstream();
    void closeUpstream();
    // The program is ending: the session under way ends at once, without another command (the
    // server keeps every message), and no other starts.
    void endSession();
    bool isClosed() const { return m_upstream.isClosed(); }

    SocketComponent& upstream() { return m_upstream; }
    // The settings the sessions use.
    const AppConfig& config() const;
    // Bytes received from servers since this object was made.
    qint64 bytesReceived() const { return m_bytesReceived; }

    // The count in a STAT answer ("+OK 12 345" gives 12); 0 for anything else.
    static qint64 parseMessageCount(const QByteArray& reply);
    // The bare spool name for a date text and a time of day: "10_20_2002451.25.txt".
    static QString spoolNameFor(const QString& shortDate, QTime time);
    // A spool name that names no file in the spool folder or the program directory yet.
    QString makeSpoolName() const;

  Q_SIGNALS:
    // Something happened on the Upstream socket: a waiting step looks again.
    void wake();
    // A retrieval came to its end; `done` tells whether it ended in order.
    void finished(bool done);
    // The socket layer reported an error (already logged); the connection is closed.
    void socketError(const QString& description);
    // TLS did not come up, or its certificate was refused (already logged); nothing more was sent.
    void tlsRefused(const QString& reason);
    // The session is encrypted, with this protocol ("TLS 1.3").
    void encrypted(const QString& protocol);

  private:
    enum class Arrival { Data, Gone, TimedOut };

    QCoro::Task<QByteArray> getUpstream();
    QCoro::Task<> myPrint(QByteArray text);
    QCoro::Task<> sendUpstream(QByteArray text);
    QCoro::Task<> retrieveAll(qint64 count);
    // Reads the server's unique ids (UIDL) and sizes (LIST) and decides whether the history
    // can be used in this session.
    QCoro::Task<> listMessages(qint64 count);
    // Reads a listing's lines up to its end into number -> value; false when it is refused.
    QCoro::Task<bool> readListing(QByteArray command, QHash<qint64, QByteArray>& into, bool& repeated);
    // DELE, sent again while refused, at most three times; false when the session ended.
    QCoro::Task<bool> deleteMessage(qint64 n);
    // Opens the UIDL history, made when missing; false, logged, when it cannot be.
    bool openHistory();

    enum class DownloadEnd { Stored, Refused, WriteFailed, TimedOut, Dropped, NotPop3 };
    // Downloads the message just asked for into a synced ".part" spool file, handed out in
    // `spool` when it is Stored.
    QCoro::Task<DownloadEnd> retrieveToSpool(std::unique_ptr<SpoolFile>& spool);
    // Records the batch in the history, puts its spool files in place, then deletes its
    // messages on the server unless mail is left there; false when the session ended.
    QCoro::Task<bool> flushBatch();
    // A ".part" file the history names holds a whole message: it is put in place. Any other is
    // a download cut short; its message is still on the server.
    void recoverPartFiles();
    // Counts a failed download; the third failure of the same kind in a row skips the message.
    void noteDownload(qint64 n, DownloadEnd end);
    QByteArray messageKey(qint64 n) const;
    QCoro::Task<Outcome> session();
    // Starts TLS on the connected socket and waits for it; false, with the session cut short,
    // when it does not come up with a verified certificate.
    QCoro::Task<bool> startTls();
    // Asks CAPA and switches to TLS when the server offers STLS; false when the session ended.
    QCoro::Task<bool> negotiateStls();
    // The login is not sent when it would cross to another machine in the clear: not on 995,
    // no STLS, the server not on this machine, and unencrypted logins not allowed.
    bool loginWouldCrossInClear(quint16 port, Outcome& outcome);
    // The server answered the login with -ERR: noted in the outcome, and logged once.
    bool refusedLogin(Outcome& outcome);
    // QUIT and close, with no other command, after a login that did not happen.
    QCoro::Task<> quitWithoutLogin(Outcome& outcome);
    // The settings a login depends on; a refusal is told again only when they change.
    QByteArray loginSettingsKey() const;
    bool firstTelling();
    // Logs in with SASL (AUTH, RFC 5034) and the access token: OAUTHBEARER (RFC 7628) where the
    // server offers it, XOAUTH2 otherwise, each in the two-line form. False when the server
    // refused it (the token is then dropped) or the session ended; without a token the session
    // ends before the login.
    QCoro::Task<bool> authenticateWithToken();
    // Ends the session without another command; the server keeps every message.
    void cutShort(const QString& why);
    bool writeFailed(const QString& path, const QString& error);
    void onUpstreamError(int number, const QString& description);

    bool isConnected() const { return m_upstream.state() == SocketState::Connected; }
    // Takes whatever has arrived into the receive buffer, waiting until something has.
    QCoro::Task<Arrival> awaitData(QDeadlineTimer deadline);
    // One wait for the socket's next event, at most until the deadline.
    QCoro::Task<> awaitWake(const QDeadlineTimer& deadline);
    void onWake();
    void resumeWaiter();
    // Whatever has arrived on the socket and was not taken yet.
    QByteArray takeArrived();
    void showReceived(const QByteArray& text);
    // One or more sessions: another follows at once when a message has just been skipped.
    QCoro::Task<Outcome> retrieve();

    // The one step waiting for the socket. It is resumed from the event loop, never from inside
    // a socket's signal, and the timers belong to this object so no wake-up can outlive it.
    struct WakeAwaiter {
        modUpstream* self;
        std::chrono::milliseconds timeout;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };

    Parts m_parts;
    SpoolDisk* m_disk;
    Deadlines m_deadlines;
    std::coroutine_handle<> m_waiter;
    QTimer m_waitTimer;
    QTimer m_resumeTimer;
    bool m_running = false;
    SocketComponent m_upstream;
    AccessTokens* m_tokens = nullptr;
    QByteArray m_received;
    qint64 m_bytesReceived = 0;
    QByteArray m_upstreamReply;
    QStringList m_spoolNames;
    QString m_peerAddress;
    bool m_maskNextCommand = false;
    bool m_downloading = false;
    bool m_cutShort = false;
    bool m_ending = false;
    QString m_spoolFailure;
    bool m_handshaking = false;
    QStringList m_sslErrors;
    QList<QSslCertificate> m_extraCas;
    UidlHistory m_history;
    // This session's listing, and whether the history is used in it.
    QHash<qint64, QByteArray> m_uidls;
    QHash<qint64, qint64> m_sizes;
    bool m_useHistory = false;
    QString m_server; // the mailbox: server and user
    QString m_user;
    QHash<QByteArray, UidlHistory::Record> m_known;

    struct Pending {
        std::unique_ptr<SpoolFile> spool;
        qint64 number = 0;
        QByteArray uid;
        qint64 size = 0;
    };
    std::vector<Pending> m_batch;
    qint64 m_batchBytes = 0;

    struct Failure {
        DownloadEnd end = DownloadEnd::Stored;
        int polls = 0;
    };
    QHash<QByteArray, Failure> m_failures;
    QSet<QByteArray> m_skippedKeys;
    QList<Outcome::Skipped> m_newlySkipped;
    bool m_reconnect = false;
    // The login settings a refusal was last told for; cleared by a login that succeeds.
    QByteArray m_toldFor;
};

} // namespace postwarden
