#include "retrieval/modUpstream.h"

#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/SpoolDisk.h"
#include "retrieval/SpoolFile.h"
#include "retrieval/UpstreamReader.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cmath>

namespace postwarden {

namespace {
using std::chrono::milliseconds;

const QByteArray crlf = QByteArrayLiteral("\r\n");
// At most this much of a message waits in memory between the socket and its spool file.
constexpr qint64 readWindow = 256 * 1024;

// A user name or password holding a line break would smuggle a second command into the session.
QByteArray commandArgument(const QString& text) {
    QByteArray bytes = text.toLatin1();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}
} // namespace

modUpstream::modUpstream(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_disk(&SpoolDisk::system()), m_upstream(QStringLiteral("Upstream")),
      m_remembered(parts.dir.file(SpooledUidls::fileName())) {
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

QCoro::Task<modUpstream::Outcome> modUpstream::pollUpstream() {
    // One retrieval at a time; callers check before they start one.
    if (m_running)
        co_return Outcome{Outcome::Ending::Busy};
    m_running = true;
    m_cutShort = false;
    m_spoolNames.clear();
    m_peerAddress.clear();
    Outcome outcome = co_await retrieve();
    // Whatever was spooled is reported, however the session ended: a copy on disk is never
    // thrown away.
    outcome.spooled = std::exchange(m_spoolNames, {});
    outcome.peerAddress = m_peerAddress;
    m_running = false;
    // Whatever happened, nothing of this retrieval's input may leak into the next one.
    m_received.clear();
    m_downloading = false;
    Q_EMIT finished(outcome.inOrder());
    co_return outcome;
}

void modUpstream::cutShort(const QString& why) {
    if (m_cutShort)
        return;
    m_cutShort = true;
    m_parts.log.writeLog(why +
                         QStringLiteral("Upstream session cut short; the server keeps every message.\r\n"));
    closeUpstream();
}

QCoro::Task<modUpstream::Outcome> modUpstream::retrieve() {
    using Ending = Outcome::Ending;
    const QDeadlineTimer closeBy(m_deadlines.close);
    while (!isClosed()) {
        closeUpstream();
        if (isClosed())
            break;
        if (closeBy.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Cannot close upstream socket.\r\n"));
            co_return Outcome{Ending::CannotClose};
        }
        co_await awaitWake(closeBy);
    }

    const AppConfig& config = m_parts.setup.config;
    if (config.pop3Server.isEmpty())
        co_return Outcome{Ending::NoServer};

    // A ".part" file is a download a crash cut short; its message is still on the server.
    const QDir spool(m_parts.dir.spoolFolder());
    for (const QString& name : spool.entryList({QStringLiteral("*") + SpoolFile::partSuffix()}, QDir::Files))
        QFile::remove(spool.filePath(name));

    m_received.clear();
    m_upstream.connectToHost(config.pop3Server, AppConfig::portNumber(config.pop3UpstreamPort));
    if (QTcpSocket* socket = m_upstream.socket()) {
        connect(socket, &QAbstractSocket::stateChanged, this, &modUpstream::wake);
        // A message streams through a small window into its spool file, however large it is.
        socket->setReadBufferSize(readWindow);
    }
    const QDeadlineTimer connectBy(m_deadlines.connect);
    while (!isConnected()) {
        if (connectBy.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Cannot connect to upstream, timeout.\r\n"));
            closeUpstream();
            co_return Outcome{Ending::NotConnected};
        }
        co_await awaitWake(connectBy);
    }
    m_peerAddress = m_upstream.remoteHostIP();

    Outcome outcome;
    const quint16 port = AppConfig::portNumber(config.pop3UpstreamPort);
    if (port == implicitTlsPort)
        co_await startTls();
    m_upstreamReply = co_await getUpstream(); // the greeting
    if (port != implicitTlsPort && !m_cutShort)
        co_await negotiateStls();
    co_await sendUpstream("USER " + commandArgument(config.userName) + crlf);
    m_upstreamReply = co_await getUpstream();
    m_maskNextCommand = true;
    co_await sendUpstream("PASS " + commandArgument(config.password) + crlf);
    m_upstreamReply = co_await getUpstream();
    outcome.loginRefused = !m_cutShort && m_upstreamReply.startsWith('-');
    co_await sendUpstream(QByteArrayLiteral("STAT\r\n"));
    m_upstreamReply = co_await getUpstream();
    qint64 count = m_cutShort ? 0 : parseMessageCount(m_upstreamReply);

    // A count equal to the maximum already counts as too many.
    if (static_cast<double>(count) >= m_parts.setup.config.maxNewEmails) {
        outcome.waiting = count;
        outcome.exceeded = true;
        count = 0;
    }
    outcome.queue = count > 0;
    m_uidls.clear();
    m_deletedUidls.clear();
    if (count > 0) {
        if (m_parts.setup.config.debugMode)
            m_parts.monitor.requestShow();
        co_await listUidls();
        co_await retrieveAll(count);
    }

    if (m_cutShort) {
        outcome.ending = Ending::CutShort;
        outcome.exceeded = false;
        co_return outcome;
    }

    m_upstreamReply.clear();
    co_await sendUpstream(QByteArrayLiteral("QUIT\r\n"));
    m_upstreamReply = co_await getUpstream();
    if (m_cutShort) {
        // Only a QUIT the server answered deletes anything; the next retrieval finds the rest.
        outcome.ending = Ending::CutShort;
        co_return outcome;
    }
    if (m_upstreamReply.startsWith('+'))
        forgetDeleted();

    closeUpstream();
    const QDeadlineTimer quitBy(m_deadlines.quit);
    while (!isClosed()) {
        if (quitBy.hasExpired()) {
            m_parts.log.writeLog(QStringLiteral("Timeout #2 in Upstream QUIT.\r\n"));
            closeUpstream();
            outcome.ending = Ending::NotClosedAfterQuit;
            co_return outcome;
        }
        co_await awaitWake(quitBy);
    }
    co_return outcome;
}

QCoro::Task<bool> modUpstream::negotiateStls() {
    co_await sendUpstream(QByteArrayLiteral("CAPA\r\n"));
    const QByteArray status = co_await getUpstream();
    if (m_cutShort)
        co_return false;
    // A server without CAPA offers no STLS either: the session stays plain, as it always was.
    if (!status.startsWith("+OK"))
        co_return true;
    bool offered = false;
    for (;;) {
        const QByteArray line = co_await getUpstream();
        if (m_cutShort)
            co_return false;
        if (line == ".\r\n")
            break;
        if (UpstreamReader::offersStls(line))
            offered = true;
    }
    if (!offered)
        co_return true;
    co_await sendUpstream(QByteArrayLiteral("STLS\r\n"));
    const QByteArray reply = co_await getUpstream();
    if (m_cutShort)
        co_return false;
    if (!reply.startsWith('+')) {
        // Offered but refused: the login would cross in the clear.
        cutShort(QStringLiteral("Upstream server offered STLS but refused it.\r\n"));
        co_return false;
    }
    co_return co_await startTls();
}

QCoro::Task<bool> modUpstream::startTls() {
    const QPointer<QSslSocket> ssl = qobject_cast<QSslSocket*>(m_upstream.socket());
    if (!ssl) {
        cutShort(QStringLiteral("Upstream connection cannot be encrypted.\r\n"));
        co_return false;
    }
    if (!m_extraCas.isEmpty()) {
        QSslConfiguration tls = ssl->sslConfiguration();
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_extraCas);
        ssl->setSslConfiguration(tls);
    }
    m_sslErrors.clear();
    connect(ssl, &QSslSocket::encrypted, this, &modUpstream::wake);
    connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            m_sslErrors.append(error.errorString());
    });
    m_handshaking = true;
    // Verification against the system's store and the name connected to is Qt's default; no
    // error is ever ignored.
    ssl->startClientEncryption();
    const QDeadlineTimer deadline(m_deadlines.connect);
    while (ssl && isConnected() && !ssl->isEncrypted() && !deadline.hasExpired())
        co_await awaitWake(deadline);
    m_handshaking = false;

    if (!ssl || !ssl->isEncrypted()) {
        QString reason = m_sslErrors.join(QStringLiteral("; "));
        if (reason.isEmpty())
            reason = deadline.hasExpired() ? QStringLiteral("no TLS handshake within the deadline")
                                           : m_upstream.lastErrorDescription();
        m_parts.log.writeLog(QStringLiteral("Upstream TLS refused: ") + reason + QStringLiteral(".\r\n"));
        cutShort(QString());
        Q_EMIT tlsRefused(reason);
        co_return false;
    }
    QString protocol;
    switch (ssl->sessionProtocol()) {
    case QSsl::TlsV1_3:
        protocol = QStringLiteral("TLS 1.3");
        break;
    case QSsl::TlsV1_2:
        protocol = QStringLiteral("TLS 1.2");
        break;
    default:
        protocol = QStringLiteral("TLS");
        break;
    }
    const QString note = QStringLiteral("Upstream session encrypted, ") + protocol + QStringLiteral(", ") +
                         ssl->sessionCipher().name() + QStringLiteral(".\r\n");
    m_parts.log.writeLog(note);
    m_parts.monitor.addText1(note, false);
    Q_EMIT encrypted(protocol);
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

QCoro::Task<modUpstream::Arrival> modUpstream::awaitData(QDeadlineTimer deadline) {
    for (;;) {
        // Data that came in just before the peer closed still counts.
        const QByteArray got = takeArrived();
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

QByteArray modUpstream::takeArrived() {
    const QTcpSocket* socket = m_upstream.socket();
    return socket && socket->isOpen() ? m_upstream.getData() : QByteArray();
}

void modUpstream::showReceived(const QByteArray& text) {
    m_parts.monitor.addText1(QString::fromLatin1(text), m_downloading);
}

QCoro::Task<QByteArray> modUpstream::getUpstream() {
    if (m_cutShort)
        co_return QByteArray();
    if (!isConnected() && m_received.isEmpty()) {
        cutShort(QStringLiteral("Error #3 in getUpstream.\r\nUpstream state = ") +
                 QString::number(m_upstream.stateNumber()) + QStringLiteral(".\r\n"));
        co_return QByteArray();
    }
    // A status line may come in several pieces; the reply is the whole line.
    const QDeadlineTimer deadline(m_deadlines.reply);
    for (;;) {
        QByteArray reply;
        const UpstreamReader::Line line = UpstreamReader::takeLine(m_received, reply);
        if (line == UpstreamReader::Line::Taken) {
            showReceived(reply);
            co_return reply;
        }
        if (line == UpstreamReader::Line::NotPop3) {
            cutShort(QStringLiteral("Upstream reply is not POP3.\r\n"));
            co_return QByteArray();
        }
        const Arrival arrival = co_await awaitData(deadline);
        if (arrival == Arrival::Data)
            continue;
        if (arrival == Arrival::TimedOut) {
            const QString timeout = QStringLiteral("Timeout #2 in getUpstream.\r\n");
            m_parts.monitor.addText1(timeout, m_downloading);
            cutShort(timeout);
        } else {
            // The server closed in the middle of a line, or before it answered at all.
            cutShort(QStringLiteral("Upstream connection closed by the server.\r\n"));
        }
        co_return QByteArray();
    }
}

QCoro::Task<> modUpstream::myPrint(QByteArray text) {
    if (m_cutShort)
        co_return;
    if (!isConnected()) {
        // A connection that is gone does not come back within this session.
        cutShort(QStringLiteral("Upstream connection closed by the server.\r\n"));
        co_return;
    }
    m_upstream.sendData(text);
}

QCoro::Task<> modUpstream::sendUpstream(QByteArray text) {
    if (m_cutShort)
        co_return;
    m_parts.monitor.appendUpstreamCommand(QString::fromLatin1(text), m_maskNextCommand);
    m_maskNextCommand = false;
    // POP3 answers one command at a time: anything still unread belongs to no command we send.
    m_received.clear();
    takeArrived();
    co_await myPrint(std::move(text));
}

QCoro::Task<> modUpstream::listUidls() {
    m_remembered.load();
    co_await sendUpstream(QByteArrayLiteral("UIDL\r\n"));
    const QByteArray status = co_await getUpstream();
    if (m_cutShort || !status.startsWith("+OK"))
        co_return;
    for (;;) {
        const QByteArray line = co_await getUpstream();
        if (m_cutShort) {
            m_uidls.clear();
            co_return;
        }
        if (line == ".\r\n")
            break;
        if (const auto entry = UpstreamReader::uidlEntry(line))
            m_uidls.insert(entry->first, entry->second);
    }
}

QCoro::Task<bool> modUpstream::deleteMessage(qint64 n) {
    const QByteArray number = QByteArray::number(n);
    m_upstreamReply.clear();
    int tries = 0;
    while (!m_upstreamReply.startsWith('+')) {
        if (m_cutShort)
            co_return false;
        if (tries == 3) {
            // The rest waits on the server for the next retrieval.
            cutShort(QStringLiteral("DELE ") + QString::fromLatin1(number) +
                     QStringLiteral(" refused three times.\r\n"));
            co_return false;
        }
        co_await sendUpstream("DELE " + number + crlf);
        m_upstreamReply = co_await getUpstream();
        ++tries;
    }
    co_return true;
}

void modUpstream::forgetDeleted() {
    QSet<QByteArray> gone = m_deletedUidls;
    // A full listing also tells which remembered messages the server no longer holds at all.
    if (!m_uidls.isEmpty()) {
        const QList<QByteArray> listed = m_uidls.values();
        const QSet<QByteArray> onServer(listed.begin(), listed.end());
        for (const QByteArray& uid : m_remembered.uids()) {
            if (!onServer.contains(uid))
                gone.insert(uid);
        }
    }
    if (!m_remembered.forget(gone))
        m_parts.log.writeLog(QStringLiteral("Cannot write ") + SpooledUidls::fileName() +
                             QStringLiteral(".\r\n") + m_remembered.errorText() + QStringLiteral("\r\n"));
}

QCoro::Task<> modUpstream::retrieveAll(qint64 count) {
    for (qint64 n = 1; n <= count && !m_cutShort; ++n) {
        const QByteArray uid = m_uidls.value(n);
        if (!uid.isEmpty() && m_remembered.contains(uid)) {
            // Spooled by a session whose QUIT never came: it is filed already, only delete it.
            if (!co_await deleteMessage(n))
                co_return;
            m_deletedUidls.insert(uid);
            continue;
        }
        co_await sendUpstream("RETR " + QByteArray::number(n) + crlf);
        // A message that is not safely on disk stays on the server.
        if (!co_await retrieveToSpool())
            continue;
        // Remembered before its DELE: should QUIT never be answered, the next session knows it.
        if (!uid.isEmpty() && !m_remembered.add(uid))
            m_parts.log.writeLog(QStringLiteral("Cannot write ") + SpooledUidls::fileName() +
                                 QStringLiteral(".\r\n") + m_remembered.errorText() + QStringLiteral("\r\n"));
        if (!co_await deleteMessage(n))
            co_return;
        if (!uid.isEmpty())
            m_deletedUidls.insert(uid);
    }
}

bool modUpstream::writeFailed(const QString& path, const QString& error) {
    m_parts.log.writeLog(QStringLiteral("Cannot write spool file ") + path + QStringLiteral(".\r\n") + error +
                         QStringLiteral("\r\n"));
    return false;
}

QCoro::Task<bool> modUpstream::retrieveToSpool() {
    if (m_cutShort)
        co_return false;
    const QString path = QDir(m_parts.dir.spoolFolder()).filePath(makeSpoolName());
    SpoolFile spool(path, *m_disk);
    // A message that cannot be written stays on the server; its answer is still read to its end,
    // so that it cannot be taken for the answer to the next command.
    bool writing = spool.create();
    if (!writing)
        writeFailed(path, spool.errorText());

    m_downloading = true;
    UpstreamReader answer;
    QByteArray ready;
    for (;;) {
        const UpstreamReader::Step step = answer.feed(m_received, ready);
        if (!ready.isEmpty() && writing && !spool.append(ready)) {
            writeFailed(path, spool.errorText());
            writing = false;
        }
        // A refused RETR carries no message; the session goes on with the next one.
        if (step == UpstreamReader::Step::Refused)
            break;
        if (step == UpstreamReader::Step::NotPop3) {
            cutShort(QStringLiteral("Upstream answer to RETR is not POP3.\r\n"));
            break;
        }
        if (step == UpstreamReader::Step::Complete) {
            m_downloading = false;
            if (!writing)
                co_return false;
            if (!spool.commit()) {
                writeFailed(path, spool.errorText());
                co_return false;
            }
            m_spoolNames.append(path);
            co_return true;
        }
        const Arrival arrival = co_await awaitData(QDeadlineTimer(m_deadlines.reply));
        if (arrival == Arrival::TimedOut) {
            const QString timeout = QStringLiteral("Timeout #2 in getUpstream.\r\n");
            m_parts.monitor.addText1(timeout, m_downloading);
            cutShort(timeout);
            break;
        }
        if (arrival == Arrival::Gone) {
            cutShort(QStringLiteral("Upstream connection closed by the server.\r\n"));
            break;
        }
    }
    // Nothing of a download that did not come to its end stays behind.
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
    return UpstreamReader::parseMessageCount(reply);
}

void modUpstream::closeUpstream() {
    // The next connection takes any free local port.
    m_upstream.close();
}

void modUpstream::onUpstreamError(int number, const QString& description) {
    m_parts.log.writeLog(SocketComponent::errorLogEntry(m_upstream.name(), description, number));
    closeUpstream();
    // A refused certificate is reported once, with its reasons, when the handshake has ended.
    if (!m_handshaking)
        Q_EMIT socketError(description);
}

} // namespace postwarden
