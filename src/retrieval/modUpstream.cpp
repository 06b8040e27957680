#include "retrieval/modUpstream.h"

#include "utilities/LogFile.h"
#include "settings/PollSchedule.h"
#include "platform/Clock.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/SpoolFile.h"
#include "settings/Setup.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace postwarden {

namespace {
using std::chrono::milliseconds;

const QByteArray crlf = QByteArrayLiteral("\r\n");
// The terminating line of a multi-line answer, with the line break before it (RFC 1939, 3).
const QByteArray endOfAnswer = QByteArrayLiteral("\r\n.\r\n");
// A status line longer than this is not a POP3 reply; it is taken as it is.
constexpr qsizetype longestStatusLine = 64 * 1024;

// A user name or password holding a line break would smuggle a second command into the session.
QByteArray commandArgument(const QString& text) {
    QByteArray bytes = text.toLatin1();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}
} // namespace

modUpstream::modUpstream(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_upstream(QStringLiteral("Upstream")) {
    connect(&m_upstream, &SocketComponent::errorOccurred, this, &modUpstream::onUpstreamError);
    connect(&m_upstream, &SocketComponent::connected, this, &modUpstream::wake);
    connect(&m_upstream, &SocketComponent::dataArrival, this, &modUpstream::wake);
    connect(&m_upstream, &SocketComponent::closedByPeer, this, &modUpstream::wake);
    connect(&m_upstream, &SocketComponent::errorOccurred, this, &modUpstream::wake);
    connect(this, &modUpstream::wake, this, &modUpstream::onWake);
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &modUpstream::resumeWaiter);
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(0);
    connect(&m_resumeTimer, &QTimer::timeout, this, &modUpstream::resumeWaiter);
}

modUpstream::~modUpstream() = default;

QString modUpstream::warningText(qint64 waiting) {
    return QStringLiteral("Warning! The maximum number of new email\n"
                          "messages has been exceded.  There are\n ") +
           QString::number(waiting) +
           QStringLiteral(" email messages in your inbox\n"
                          "still on the server and not downloaded.\n"
                          "\n"
                          "I suggest that you use a good inbox clearing\n"
                          "utility to get rid of these, or contact your\n"
                          "ISP's customer support staff.");
}

QString modUpstream::noticeText() {
    return QStringLiteral("Postwarden! has temporarily shut itself down\n"
                          "so that you won't keep getting these messages.\n"
                          "To restart just exit the program and rerun it.\n");
}

QCoro::Task<bool> modUpstream::pollUpstream() {
    // One retrieval at a time; callers check before they start one.
    if (m_running)
        co_return false;
    m_running = true;
    const bool done = co_await retrieve();
    m_running = false;
    // Whatever happened, nothing of this retrieval's input may leak into the next one.
    m_received.clear();
    m_downloading = false;
    Q_EMIT finished(done);
    co_return done;
}

QCoro::Task<bool> modUpstream::retrieve() {
    const QDeadlineTimer closeBy(m_deadlines.close);
    while (!isClosed()) {
        closeUpstream();
        if (isClosed())
            break;
        if (closeBy.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Cannot close upstream socket.\r\n"));
            co_await m_parts.boxes.ask(QStringLiteral("ERROR - Cannot close upstream socket!"), {},
                                       MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
            co_return false;
        }
        co_await awaitWake(closeBy);
    }

    const AppConfig& config = m_parts.setup.config;
    if (config.pop3Server.isEmpty()) {
        co_await m_parts.boxes.ask(
            QStringLiteral("CONFIG.DAT is corrupted, please uninstall then reinstall."), {},
            MessageBoxes::Buttons::Ok, MessageBoxes::Icon::Critical);
        if (endAtOnce)
            endAtOnce();
        co_return false;
    }

    // A ".part" file is a download a crash cut short; its message is still on the server.
    const QDir spool(m_parts.dir.spoolFolder());
    for (const QString& name : spool.entryList({QStringLiteral("*") + SpoolFile::partSuffix()}, QDir::Files))
        QFile::remove(spool.filePath(name));

    m_received.clear();
    if (connectedTo)
        connectedTo(QString());
    m_upstream.connectToHost(config.pop3Server, AppConfig::portNumber(config.pop3UpstreamPort));
    if (QTcpSocket* socket = m_upstream.socket())
        connect(socket, &QAbstractSocket::stateChanged, this, &modUpstream::wake);
    const QDeadlineTimer connectBy(m_deadlines.connect);
    while (!isConnected()) {
        if (connectBy.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Cannot connect to upstream, timeout.\r\n"));
            closeUpstream();
            co_return false;
        }
        co_await awaitWake(connectBy);
    }
    if (connectedTo)
        connectedTo(m_upstream.remoteHostIP());

    m_upstreamReply = co_await getUpstream(); // the greeting
    co_await sendUpstream("USER " + commandArgument(config.userName) + crlf);
    m_upstreamReply = co_await getUpstream();
    m_maskNextCommand = true;
    co_await sendUpstream("PASS " + commandArgument(config.password) + crlf);
    m_upstreamReply = co_await getUpstream();
    co_await sendUpstream(QByteArrayLiteral("STAT\r\n"));
    m_upstreamReply = co_await getUpstream();
    qint64 count = parseMessageCount(m_upstreamReply);

    // A count equal to the maximum already counts as too many.
    bool exceeded = false;
    qint64 waiting = 0;
    if (static_cast<double>(count) >= m_parts.setup.config.maxNewEmails) {
        waiting = count;
        count = 0;
        exceeded = true;
    }
    if (count > 0) {
        if (m_parts.setup.config.debugMode)
            m_parts.monitor.requestShow();
        co_await retrieveAll(count);
    }

    m_upstreamReply.clear();
    co_await sendUpstream(QByteArrayLiteral("QUIT\r\n"));
    if (isConnected()) {
        m_upstreamReply = co_await getUpstream();
    } else {
        m_upstreamReply = QByteArrayLiteral("+OK\r\n");
        showReceived(m_upstreamReply);
    }

    closeUpstream();
    const QDeadlineTimer quitBy(m_deadlines.quit);
    while (!isClosed()) {
        if (quitBy.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Timeout #2 in Upstream QUIT.\r\n"));
            closeUpstream();
            co_return false;
        }
        co_await awaitWake(quitBy);
    }

    if (exceeded) {
        co_await m_parts.boxes.ask(warningText(waiting), QStringLiteral("WARNING"), MessageBoxes::Buttons::Ok,
                                   MessageBoxes::Icon::None);
        co_await m_parts.boxes.ask(noticeText(), QStringLiteral("NOTICE"), MessageBoxes::Buttons::Ok,
                                   MessageBoxes::Icon::None);
        m_parts.polling.pollingSuspended = true;
    }
    if (count > 0)
        co_await processEmailQueue();
    co_return true;
}

QCoro::Task<> modUpstream::awaitWake(const QDeadlineTimer& deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline.remainingTimeAsDuration());
    if (left <= milliseconds(0))
        co_return;
    co_await WakeAwaiter{this, left};
}

void modUpstream::WakeAwaiter::await_suspend(std::coroutine_handle<> waiter) {
    self->m_waiter = waiter;
    self->m_waitTimer.start(timeout);
}

void modUpstream::onWake() {
    if (m_waiter)
        m_resumeTimer.start();
}

void modUpstream::resumeWaiter() {
    m_waitTimer.stop();
    m_resumeTimer.stop();
    if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

QCoro::Task<bool> modUpstream::awaitConnected() {
    const QDeadlineTimer deadline(m_deadlines.reply);
    while (!isConnected()) {
        if (deadline.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Timeout #1 in getUpstream.\r\n"));
            co_return false;
        }
        co_await awaitWake(deadline);
    }
    co_return true;
}

QCoro::Task<modUpstream::Arrival> modUpstream::awaitData(QDeadlineTimer deadline) {
    for (;;) {
        // Data that came in just before the peer closed still counts.
        const QByteArray got = m_upstream.getData();
        if (!got.isEmpty()) {
            m_received += got;
            co_return Arrival::Data;
        }
        if (!isConnected())
            co_return Arrival::Gone;
        if (deadline.hasExpired())
            co_return Arrival::TimedOut;
        co_await awaitWake(deadline);
    }
}

void modUpstream::showReceived(const QByteArray& text) {
    m_parts.monitor.addText1(QString::fromLatin1(text), m_downloading);
}

QCoro::Task<QByteArray> modUpstream::getUpstream() {
    if (!co_await awaitConnected())
        co_return QByteArray();
    // A status line may come in several pieces; the reply is the whole line.
    const QDeadlineTimer deadline(m_deadlines.reply);
    for (;;) {
        const qsizetype end = m_received.indexOf(crlf);
        if (end >= 0 || m_received.size() > longestStatusLine) {
            const qsizetype used = end >= 0 ? end + crlf.size() : m_received.size();
            const QByteArray reply = m_received.left(used);
            m_received.remove(0, used);
            showReceived(reply);
            co_return reply;
        }
        const Arrival arrival = co_await awaitData(deadline);
        if (arrival == Arrival::Data)
            continue;
        if (!m_received.isEmpty()) {
            // The server stopped in the middle of a line: that part is its reply.
            const QByteArray reply = std::exchange(m_received, {});
            showReceived(reply);
            co_return reply;
        }
        if (arrival == Arrival::TimedOut) {
            const QString timeout = QStringLiteral("Timeout #2 in getUpstream.\r\n");
            m_parts.log.writeLog(timeout);
            m_parts.monitor.addText1(timeout, m_downloading);
        }
        co_return QByteArray();
    }
}

QCoro::Task<> modUpstream::myPrint(QByteArray text) {
    const QDeadlineTimer deadline(m_deadlines.reply);
    while (!isConnected()) {
        if (deadline.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Timeout in myPrint.\r\n"));
            co_return;
        }
        co_await awaitWake(deadline);
    }
    m_upstream.sendData(text);
}

QCoro::Task<> modUpstream::sendUpstream(QByteArray text) {
    m_parts.monitor.appendUpstreamCommand(QString::fromLatin1(text), m_maskNextCommand);
    m_maskNextCommand = false;
    // POP3 answers one command at a time: anything still unread belongs to no command we send.
    m_received.clear();
    m_upstream.getData();
    co_await myPrint(std::move(text));
}

QCoro::Task<> modUpstream::retrieveAll(qint64 count) {
    m_spoolNames.clear();
    for (qint64 n = 1; n <= count; ++n) {
        const QByteArray number = QByteArray::number(n);
        co_await sendUpstream("RETR " + number + crlf);
        // A message that is not safely on disk stays on the server.
        if (!co_await retrieveToSpool())
            continue;
        m_upstreamReply.clear();
        int tries = 0;
        while (!m_upstreamReply.startsWith('+')) {
            if (tries == 3) {
                // The rest waits on the server for the next retrieval.
                closeUpstream();
                co_return;
            }
            co_await sendUpstream("DELE " + number + crlf);
            m_upstreamReply = co_await getUpstream();
            ++tries;
        }
    }
}

QCoro::Task<bool> modUpstream::retrieveToSpool() {
    const QString path = QDir(m_parts.dir.spoolFolder()).filePath(makeSpoolName());
    SpoolFile spool(path);
    if (!spool.create()) {
        m_parts.log.writeLog(QStringLiteral("Cannot write spool file ") + path + QStringLiteral(".\r\n") +
                             spool.errorText() + QStringLiteral("\r\n"));
        co_return false;
    }

    m_downloading = true;
    bool statusSeen = false;
    for (;;) {
        if (!statusSeen) {
            if (m_received.indexOf(crlf) >= 0) {
                statusSeen = true;
                // A refused RETR carries no message; waiting for one would only time out.
                if (m_received.startsWith('-'))
                    break;
            } else if (m_received.size() > longestStatusLine) {
                statusSeen = true;
            }
        }
        if (statusSeen) {
            const qsizetype end = m_received.indexOf(endOfAnswer);
            if (end >= 0) {
                const qsizetype used = end + endOfAnswer.size();
                if (!spool.append(m_received.left(used)) || !spool.commit()) {
                    m_parts.log.writeLog(QStringLiteral("Cannot write spool file ") + path +
                                         QStringLiteral(".\r\n") + spool.errorText() +
                                         QStringLiteral("\r\n"));
                    break;
                }
                m_received.remove(0, used);
                m_spoolNames.append(path);
                m_downloading = false;
                co_return true;
            }
            // The terminating line may straddle two reads: keep its longest possible start.
            const qsizetype keep = endOfAnswer.size() - 1;
            if (m_received.size() > keep) {
                const qsizetype ready = m_received.size() - keep;
                if (!spool.append(m_received.left(ready))) {
                    m_parts.log.writeLog(QStringLiteral("Cannot write spool file ") + path +
                                         QStringLiteral(".\r\n") + spool.errorText() +
                                         QStringLiteral("\r\n"));
                    break;
                }
                m_received.remove(0, ready);
            }
        }
        // Once the answer has begun, a connection that is gone will not come back.
        if (!statusSeen && m_received.isEmpty() && !co_await awaitConnected())
            break;
        const Arrival arrival = co_await awaitData(QDeadlineTimer(m_deadlines.reply));
        if (arrival == Arrival::TimedOut) {
            const QString timeout = QStringLiteral("Timeout #2 in getUpstream.\r\n");
            m_parts.log.writeLog(timeout);
            m_parts.monitor.addText1(timeout, m_downloading);
            break;
        }
        if (arrival == Arrival::Gone)
            break;
    }
    // The empty spool file stays behind; start-up deletes it.
    spool.abandon();
    m_received.clear();
    m_downloading = false;
    co_return false;
}

QString modUpstream::spoolNameFor(const QString& shortDate, QTime time) {
    const int hundredths = time.msecsSinceStartOfDay() / 10;
    const int whole = hundredths / 100;
    const int fraction = hundredths % 100;
    QString seconds = whole > 0 ? QString::number(whole) : QString();
    if (fraction % 10 != 0)
        seconds += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
    else if (fraction != 0)
        seconds += QLatin1Char('.') + QString::number(fraction / 10);
    if (seconds.isEmpty())
        seconds = QStringLiteral("0");

    QString name = shortDate + seconds + QStringLiteral(".txt");
    for (QChar& c : name) {
        if (c != QLatin1Char('.') && (c.unicode() < '0' || c.unicode() > 'z'))
            c = QLatin1Char('_');
    }
    return name;
}

QString modUpstream::makeSpoolName() const {
    const QDateTime now = m_parts.clock.now();
    const QString name = spoolNameFor(Clock::shortDate(now.date()), now.time());
    const QDir spool(m_parts.dir.spoolFolder());
    const auto taken = [&](const QString& candidate) {
        return QFileInfo::exists(spool.filePath(candidate)) ||
               QFileInfo::exists(spool.filePath(candidate + SpoolFile::partSuffix())) ||
               QFileInfo::exists(m_parts.dir.file(candidate));
    };
    if (!taken(name))
        return name;
    // Two messages in the same hundredth of a second: the second must not replace the first.
    const QString stem = name.chopped(4);
    for (int i = 2;; ++i) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(i) + QStringLiteral(".txt");
        if (!taken(candidate))
            return candidate;
    }
}

qint64 modUpstream::parseMessageCount(const QByteArray& reply) {
    if (reply.size() <= 4)
        return 0;
    const qsizetype blank = reply.indexOf(' ', 5);
    if (blank < 0)
        return 0;
    const QByteArray field = reply.mid(4, blank - 4);

    // Read the way a decimal number is read from the start of a text.
    qsizetype i = 0;
    while (i < field.size() && (field.at(i) == ' ' || field.at(i) == '\t'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field.at(i) == '+' || field.at(i) == '-'))
        negative = field.at(i++) == '-';
    double value = 0;
    for (; i < field.size() && field.at(i) >= '0' && field.at(i) <= '9'; ++i)
        value = value * 10 + (field.at(i) - '0');
    if (i < field.size() && field.at(i) == '.') {
        double scale = 0.1;
        for (++i; i < field.size() && field.at(i) >= '0' && field.at(i) <= '9'; ++i, scale /= 10)
            value += (field.at(i) - '0') * scale;
    }
    // No mailbox holds anywhere near this many; the cap only keeps the conversion defined.
    value = std::min(std::nearbyint(value), 1e15);
    return static_cast<qint64>(negative ? -value : value);
}

QCoro::Task<> modUpstream::processEmailQueue() {
    const QStringList queue = m_spoolNames;
    const std::shared_ptr<void> hold = holdStore && !queue.isEmpty() ? holdStore() : nullptr;
    for (const QString& path : queue) {
        if (filterMessage)
            co_await filterMessage(path);
    }
    if (showStatus)
        showStatus(QStringLiteral("Finished with email queue."));
    m_spoolNames.clear();
}

void modUpstream::closeUpstream() {
    // The next connection takes any free local port.
    m_upstream.close();
}

void modUpstream::onUpstreamError(int number, const QString& description) {
    m_parts.log.writeLog(SocketComponent::errorLogEntry(m_upstream.name(), description, number));
    m_parts.boxes.tell(description, {}, MessageBoxes::Icon::Critical);
    closeUpstream();
}

} // namespace postwarden
