#pragma once

#include "platform/SocketComponent.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace postwarden {

class Clock;
class LogFile;
class MessageBoxes;
class MonitorModel;
class PollSchedule;
class ProgramDirectory;
class Setup;

// The POP3 client (RFC 1939) that fetches new mail from the user's real server over the
// Upstream socket. One pollUpstream() is one retrieval:
//   close a left-over connection -> connect -> greeting -> USER, PASS -> STAT
//   -> for each message: RETR into a spool file, DELE once it is safely on disk
//   -> QUIT -> close -> (too many waiting: WARNING, NOTICE, suspend polling)
//   -> hand the spool files to the filter chain, in download order.
// Nothing is filtered while the server connection is open. A retrieval runs exactly while the
// Upstream socket is not closed; every wait is awaited with a deadline.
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
        PollSchedule& polling;
        MessageBoxes& boxes;
        const Clock& clock;
        MonitorModel& monitor;
    };

    // The filter chain's entry point: files or deletes one spool file.
    std::function<QCoro::Task<>(QString)> filterMessage;
    // Holds the mail store for the filing of one queue, while the returned token lives.
    std::function<std::shared_ptr<void>()> holdStore;
    // The status pane of the filter chain's log.
    std::function<void(const QString&)> showStatus;
    // The address of the server this retrieval reached; empty when a retrieval starts.
    std::function<void(const QString&)> connectedTo;
    // Ends the program at once, without the orderly shutdown.
    std::function<void()> endAtOnce;

    explicit modUpstream(Parts parts, QObject* parent = nullptr);
    ~modUpstream() override;

    void setDeadlines(const Deadlines& deadlines) { m_deadlines = deadlines; }
    const Deadlines& deadlines() const { return m_deadlines; }

    // True when the retrieval ended in order, with or without mail; false when it was given up.
    QCoro::Task<bool> pollUpstream();
    void closeUpstream();
    bool isClosed() const { return m_upstream.isClosed(); }

    SocketComponent& upstream() { return m_upstream; }
    const QStringList& spoolNames() const { return m_spoolNames; }
    bool isDownloading() const { return m_downloading; }

    // The count in a STAT answer ("+OK 12 345" gives 12); 0 for anything else.
    static qint64 parseMessageCount(const QByteArray& reply);
    // The bare spool name for a date text and a time of day: "10_20_2002451.25.txt".
    static QString spoolNameFor(const QString& shortDate, QTime time);
    // A spool name that names no file in the spool folder or the program directory yet.
    QString makeSpoolName() const;

    static QString warningText(qint64 waiting);
    static QString noticeText();

  Q_SIGNALS:
    // Something happened on the Upstream socket: a waiting step looks again.
    void wake();
    // A retrieval came to its end; `done` is pollUpstream's result.
    void finished(bool done);

  private:
    enum class Arrival { Data, Gone, TimedOut };

    QCoro::Task<QByteArray> getUpstream();
    QCoro::Task<> myPrint(QByteArray text);
    QCoro::Task<> sendUpstream(QByteArray text);
    QCoro::Task<> retrieveAll(qint64 count);
    QCoro::Task<bool> retrieveToSpool();
    QCoro::Task<> processEmailQueue();
    void onUpstreamError(int number, const QString& description);

    bool isConnected() const { return m_upstream.state() == SocketState::Connected; }
    // Waits until the socket is connected; logs and returns false when it is not in time.
    QCoro::Task<bool> awaitConnected();
    // Takes whatever has arrived into the receive buffer, waiting until something has.
    QCoro::Task<Arrival> awaitData(QDeadlineTimer deadline);
    // One wait for the socket's next event, at most until the deadline.
    QCoro::Task<> awaitWake(const QDeadlineTimer& deadline);
    void onWake();
    void resumeWaiter();
    void showReceived(const QByteArray& text);
    void receivedText(const QByteArray& bytes);
    QCoro::Task<bool> retrieve();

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
    Deadlines m_deadlines;
    std::coroutine_handle<> m_waiter;
    QTimer m_waitTimer;
    QTimer m_resumeTimer;
    bool m_running = false;
    SocketComponent m_upstream;
    QByteArray m_received;
    QByteArray m_upstreamReply;
    QStringList m_spoolNames;
    bool m_maskNextCommand = false;
    bool m_downloading = false;
};

} // namespace postwarden
