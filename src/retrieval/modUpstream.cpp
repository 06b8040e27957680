#include "retrieval/modUpstream.h"

#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/SpoolDisk.h"
#include "retrieval/SpoolFile.h"
#include "retrieval/UpstreamReader.h"
#include "settings/AccessTokens.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace postwarden {

namespace {
using std::chrono::milliseconds;

const QByteArray crlf = QByteArrayLiteral("\r\n");
// At most this much of a message waits in memory between the socket and its spool file.
constexpr qint64 readWindow = 256 * 1024;
// New messages are recorded in the history, and deleted on the server, in batches of at most
// this many messages or bytes: one sync of the history a batch.
constexpr std::size_t batchMessages = 100;
constexpr qint64 batchBytes = 32 * 1024 * 1024;
// A message that fails this many polls in a row is skipped.
constexpr int failuresBeforeSkip = 3;
// At most this many sessions in one poll, each after a message was skipped.
constexpr int sessionsPerPoll = 4;
constexpr qint64 secondsPerDay = 24 * 60 * 60;

// A user name or password holding a line break would smuggle a second command into the session.
QByteArray commandArgument(const QString& text) {
    QByteArray bytes = text.toLatin1();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}
} // namespace

modUpstream::modUpstream(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_disk(&SpoolDisk::system()), m_upstream(QStringLiteral("Upstream")),
      m_history(parts.dir.file(UidlHistory::fileName())) {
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

const AppConfig& modUpstream::config() const {
    return m_parts.setup.config;
}

QCoro::Task<modUpstream::Outcome> modUpstream::pollUpstream() {
    // One retrieval at a time; callers check before they start one.
    if (m_running || m_ending)
        co_return Outcome{Outcome::Ending::Busy};
    m_running = true;
    m_cutShort = false;
    m_spoolNames.clear();
    m_peerAddress.clear();
    m_newlySkipped.clear();
    m_spoolFailure.clear();
    Outcome outcome = co_await retrieve();
    // Whatever was spooled is reported, however the session ended: a copy on disk is never
    // thrown away.
    outcome.spooled = std::exchange(m_spoolNames, {});
    outcome.skipped = std::exchange(m_newlySkipped, {});
    outcome.peerAddress = m_peerAddress;
    outcome.spoolFailure = std::exchange(m_spoolFailure, {});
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
    bool queue = false;
    for (int n = 1;; ++n) {
        m_cutShort = false;
        m_reconnect = false;
        Outcome outcome = co_await session();
        queue = queue || outcome.queue;
        if (!m_reconnect || outcome.ending != Outcome::Ending::CutShort || n == sessionsPerPoll || m_ending) {
            outcome.queue = queue;
            co_return outcome;
        }
        m_parts.log.writeLog(
            QStringLiteral("Connecting again to fetch the messages after the skipped one.\r\n"));
    }
}

QCoro::Task<modUpstream::Outcome> modUpstream::session() {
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
    if (m_ending)
        co_return Outcome{Ending::NotConnected};

    const AppConfig& config = m_parts.setup.config;
    if (config.pop3Server.isEmpty())
        co_return Outcome{Ending::NoServer};

    // The history is made the first time a server gives ids; until then there is none to read.
    if (QFileInfo::exists(m_parts.dir.file(UidlHistory::fileName())))
        openHistory();
    recoverPartFiles();
    m_server = config.pop3Server.trimmed().toLower();
    m_user = config.userName;

    m_received.clear();
    m_upstream.connectToHost(config.pop3Server, AppConfig::portNumber(config.pop3UpstreamPort));
    if (QTcpSocket* socket = m_upstream.socket()) {
        connect(socket, &QAbstractSocket::stateChanged, this, &modUpstream::wake);
        // A message streams through a small window into its spool file, however large it is.
        socket->setReadBufferSize(readWindow);
    }
    const QDeadlineTimer connectBy(m_deadlines.connect);
    while (!isConnected()) {
        if (m_ending) {
            closeUpstream();
            co_return Outcome{Ending::NotConnected};
        }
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
    if (!m_cutShort && loginWouldCrossInClear(port, outcome)) {
        co_await quitWithoutLogin(outcome);
        co_return outcome;
    }
    bool refused = false;
    if (m_tokens && m_tokens->inUse()) {
        const bool loggedIn = co_await authenticateWithToken();
        refused = !loggedIn && !m_cutShort;
        // A refusal without -ERR (an AUTH the server answered oddly) is a refusal all the same.
        if (refused && !refusedLogin(outcome))
            outcome.loginRefused = true;
    } else {
        co_await sendUpstream("USER " + commandArgument(config.userName) + crlf);
        m_upstreamReply = co_await getUpstream();
        if (!refusedLogin(outcome)) {
            m_maskNextCommand = true;
            co_await sendUpstream("PASS " + commandArgument(config.password) + crlf);
            m_upstreamReply = co_await getUpstream();
        }
        refused = refusedLogin(outcome);
    }
    if (refused) {
        co_await quitWithoutLogin(outcome);
        co_return outcome;
    }
    if (!m_cutShort)
        m_toldFor.clear(); // logged in: a later refusal is news again
    co_await sendUpstream(QByteArrayLiteral("STAT\r\n"));
    m_upstreamReply = co_await getUpstream();
    qint64 count = m_cutShort ? 0 : parseMessageCount(m_upstreamReply);
    // An answered STAT that counts nothing lists every message there is: none.
    const bool emptyMailbox = !m_cutShort && m_upstreamReply.startsWith("+OK") && count == 0;

    m_uidls.clear();
    m_sizes.clear();
    m_useHistory = false;
    // The maximum counts the messages that would be downloaded: with the history, those it
    // does not know. Mail left on the server does not count against it.
    qint64 waiting = count;
    if (count > 0) {
        co_await listMessages(count);
        if (m_useHistory) {
            waiting = 0;
            for (qint64 n = 1; n <= count; ++n) {
                const auto known = m_known.constFind(m_uidls.value(n));
                if (known == m_known.cend() || known->size != m_sizes.value(n))
                    ++waiting;
            }
        }
    }
    // A count equal to the maximum already counts as too many.
    if (!m_cutShort && static_cast<double>(waiting) >= m_parts.setup.config.maxNewEmails) {
        outcome.waiting = waiting;
        outcome.exceeded = true;
        count = 0;
    }
    outcome.queue = count > 0 && waiting > 0;
    if (count > 0 && !m_cutShort) {
        if (m_parts.setup.config.debugMode)
            m_parts.monitor.requestShow();
        if (m_parts.setup.more.leaveMailOnServer && !m_useHistory) {
            // Without ids old mail cannot be told from new: every poll would file it all again.
            m_parts.log.writeLog(QStringLiteral("Mail cannot be left on a server without unique ids; "
                                                "nothing is fetched.\r\n"));
            outcome.leaveRefused = true;
            outcome.queue = false;
        } else {
            co_await retrieveAll(count);
        }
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
    if (m_upstreamReply.startsWith('+') && (m_useHistory || emptyMailbox)) {
        // The listing was whole: ids it did not name are gone from the server.
        QSet<QByteArray> listed;
        if (m_useHistory) {
            for (const QByteArray& uid : std::as_const(m_uidls))
                listed.insert(uid);
        }
        if (m_history.isOpen() && !m_history.prune(m_server, m_user, listed))
            m_parts.log.writeLog(QStringLiteral("Cannot write ") + UidlHistory::fileName() +
                                 QStringLiteral(".\r\n") + m_history.errorText() + QStringLiteral("\r\n"));
    }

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

QByteArray modUpstream::loginSettingsKey() const {
    const AppConfig& config = m_parts.setup.config;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part :
         {config.pop3Server.trimmed().toLower(), config.pop3UpstreamPort, config.userName, config.password,
          QString::number(m_parts.setup.more.allowUnencryptedLogin)})
        hash.addData(part.toUtf8() + '\0');
    return hash.result();
}

bool modUpstream::firstTelling() {
    const QByteArray key = loginSettingsKey();
    if (m_toldFor == key)
        return false;
    m_toldFor = key;
    return true;
}

bool modUpstream::loginWouldCrossInClear(quint16 port, Outcome& outcome) {
    const QSslSocket* ssl = qobject_cast<const QSslSocket*>(m_upstream.socket());
    if ((ssl && ssl->isEncrypted()) || port == implicitTlsPort || m_parts.setup.more.allowUnencryptedLogin)
        return false;
    const QHostAddress peer(m_peerAddress);
    if (peer.isLoopback())
        return false;
    outcome.clearLoginRefused = true;
    outcome.firstTelling = firstTelling();
    if (outcome.firstTelling)
        m_parts.log.writeLog(QStringLiteral("The POP3 server ") + m_parts.setup.config.pop3Server +
                             QStringLiteral(" offers no encryption on port ") + QString::number(port) +
                             QStringLiteral(": the user name and password were not sent.\r\n"));
    return true;
}

bool modUpstream::refusedLogin(Outcome& outcome) {
    if (m_cutShort || !m_upstreamReply.startsWith('-'))
        return false;
    if (outcome.loginRefused)
        return true;
    outcome.loginRefused = true;
    QByteArray text = m_upstreamReply.trimmed();
    if (text.startsWith("-ERR"))
        text = text.mid(4).trimmed();
    outcome.loginRefusal = QString::fromLatin1(text);
    if (firstTelling()) {
        outcome.firstTelling = true;
        m_parts.log.writeLog(QStringLiteral("The POP3 server refused the login: ") + outcome.loginRefusal +
                             QStringLiteral("\r\n"));
    }
    return true;
}

QCoro::Task<> modUpstream::quitWithoutLogin(Outcome& outcome) {
    // Nothing more is asked of a server that did not let the session in.
    co_await sendUpstream(QByteArrayLiteral("QUIT\r\n"));
    m_upstreamReply = co_await getUpstream();
    if (m_cutShort) {
        outcome.ending = Outcome::Ending::CutShort;
        co_return;
    }
    closeUpstream();
    const QDeadlineTimer quitBy(m_deadlines.quit);
    while (!isClosed() && !quitBy.hasExpired())
        co_await awaitWake(quitBy);
    if (!isClosed()) {
        closeUpstream();
        outcome.ending = Outcome::Ending::NotClosedAfterQuit;
    }
}

QCoro::Task<bool> modUpstream::authenticateWithToken() {
    const QByteArray token = co_await m_tokens->accessToken();
    if (m_cutShort)
        co_return false;
    if (token.isEmpty() || token.contains('\x01')) {
        cutShort(QStringLiteral("No access token for the login.\r\n"));
        co_return false;
    }
    // The mechanisms may differ once TLS is up (RFC 2595), so they are asked here.
    co_await sendUpstream(QByteArrayLiteral("CAPA\r\n"));
    QByteArray reply = co_await getUpstream();
    bool bearer = false;
    if (!m_cutShort && reply.startsWith("+OK")) {
        for (;;) {
            const QByteArray line = co_await getUpstream();
            if (m_cutShort)
                co_return false;
            if (line == ".\r\n")
                break;
            const QList<QByteArray> words = line.trimmed().toUpper().split(' ');
            if (words.value(0) == "SASL" && words.contains("OAUTHBEARER"))
                bearer = true;
        }
    }
    const QByteArray user = commandArgument(m_parts.setup.config.userName).replace('\x01', QByteArray());
    // The fields of both mechanisms are separated by ^A (0x01).
    const char separator = '\x01';
    QByteArray response;
    if (bearer) {
        // The GS2 header names the user; "," and "=" in the name are escaped (RFC 5801).
        QByteArray name = user;
        name.replace('=', "=3D").replace(',', "=2C");
        const QByteArray host = commandArgument(m_parts.setup.config.pop3Server).trimmed();
        const quint16 port = AppConfig::portNumber(m_parts.setup.config.pop3UpstreamPort);
        response = "n,a=" + name + ',' + separator + "host=" + host + separator +
                   "port=" + QByteArray::number(port) + separator + "auth=Bearer " + token + separator +
                   separator;
    } else {
        response = "user=" + user + separator + "auth=Bearer " + token + separator + separator;
    }
    co_await sendUpstream(bearer ? QByteArrayLiteral("AUTH OAUTHBEARER\r\n")
                                 : QByteArrayLiteral("AUTH XOAUTH2\r\n"));
    m_upstreamReply = co_await getUpstream();
    if (m_cutShort || !m_upstreamReply.startsWith('+') || m_upstreamReply.startsWith("+OK"))
        co_return false;
    m_maskNextCommand = true;
    co_await sendUpstream(response.toBase64() + crlf);
    m_upstreamReply = co_await getUpstream();
    if (!m_cutShort && m_upstreamReply.startsWith("+ ")) {
        // A refusal comes as a challenge carrying the error; the client answers it with an
        // empty response (XOAUTH2) or a lone ^A (OAUTHBEARER), and the -ERR follows.
        co_await sendUpstream(bearer ? QByteArrayLiteral("AQ==\r\n") : crlf);
        m_upstreamReply = co_await getUpstream();
    }
    if (m_cutShort)
        co_return false;
    if (!m_upstreamReply.startsWith("+OK")) {
        m_tokens->forgetAccessToken();
        co_return false;
    }
    co_return true;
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
    QByteArray got = socket && socket->isOpen() ? m_upstream.getData() : QByteArray();
    m_bytesReceived += got.size();
    return got;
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

QCoro::Task<bool> modUpstream::readListing(QByteArray command, QHash<qint64, QByteArray>& into,
                                           bool& repeated) {
    co_await sendUpstream(std::move(command));
    const QByteArray status = co_await getUpstream();
    if (m_cutShort || !status.startsWith("+OK"))
        co_return false;
    for (;;) {
        const QByteArray line = co_await getUpstream();
        if (m_cutShort)
            co_return false;
        if (line == ".\r\n")
            co_return true;
        if (const auto entry = UpstreamReader::uidlEntry(line)) {
            if (into.contains(entry->first))
                repeated = true;
            into.insert(entry->first, entry->second);
        }
    }
}

QCoro::Task<> modUpstream::listMessages(qint64 count) {
    QHash<qint64, QByteArray> uidls;
    QHash<qint64, QByteArray> sizes;
    bool repeatedNumber = false;
    const bool uidlAnswered = co_await readListing(QByteArrayLiteral("UIDL\r\n"), uidls, repeatedNumber);
    if (m_cutShort)
        co_return;
    const bool listAnswered = co_await readListing(QByteArrayLiteral("LIST\r\n"), sizes, repeatedNumber);
    if (m_cutShort)
        co_return;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        bool number = false;
        const qint64 size = it.value().toLongLong(&number);
        if (number && size >= 0)
            m_sizes.insert(it.key(), size);
    }
    if (!uidlAnswered)
        co_return;
    QSet<QByteArray> seen;
    bool repeatedId = false;
    for (const QByteArray& uid : std::as_const(uidls)) {
        if (seen.contains(uid))
            repeatedId = true;
        seen.insert(uid);
    }
    if (repeatedId || repeatedNumber) {
        // Two messages under one id: neither can be told from the other, so no id is trusted.
        m_parts.log.writeLog(QStringLiteral(
            "The server lists one unique id for two messages; ids are not used in this session.\r\n"));
        co_return;
    }
    bool whole = listAnswered;
    for (qint64 n = 1; whole && n <= count; ++n)
        whole = uidls.contains(n) && m_sizes.contains(n);
    if (!whole || !openHistory())
        co_return;
    m_uidls = std::move(uidls);
    m_known = m_history.mailbox(m_server, m_user);
    m_useHistory = true;
}

bool modUpstream::openHistory() {
    if (m_history.open())
        return true;
    m_parts.log.writeLog(QStringLiteral("Cannot open ") + UidlHistory::fileName() + QStringLiteral(".\r\n") +
                         m_history.errorText() + QStringLiteral("\r\n"));
    return false;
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

QByteArray modUpstream::messageKey(qint64 n) const {
    QByteArray key = m_server.toUtf8() + '\n' + m_user.toUtf8() + '\n';
    if (m_useHistory)
        key += "uid " + m_uidls.value(n);
    else
        key += "number " + QByteArray::number(n);
    return key + " size " + QByteArray::number(m_sizes.value(n, -1));
}

void modUpstream::noteDownload(qint64 n, DownloadEnd end) {
    const QByteArray key = messageKey(n);
    if (end == DownloadEnd::Stored) {
        m_failures.remove(key);
        return;
    }
    if (end != DownloadEnd::TimedOut && end != DownloadEnd::Dropped && end != DownloadEnd::NotPop3)
        return;
    Failure& failure = m_failures[key];
    if (failure.end != end)
        failure = Failure{end, 0};
    if (++failure.polls < failuresBeforeSkip)
        return;
    m_failures.remove(key);
    m_skippedKeys.insert(key);
    const qint64 size = m_sizes.value(n, -1);
    m_parts.log.writeLog(
        QStringLiteral("Message ") + QString::number(n) + QStringLiteral(" (") +
        (size >= 0 ? QString::number(size) + QStringLiteral(" bytes") : QStringLiteral("size unknown")) +
        QStringLiteral(") failed the same way in ") + QString::number(failuresBeforeSkip) +
        QStringLiteral(" polls in a row; it stays on the server and is skipped.\r\n"));
    m_newlySkipped.append({n, size});
    m_reconnect = true;
}

void modUpstream::recoverPartFiles() {
    // No history file: no ".part" file was ever recorded whole, and each is a download a crash
    // cut short. A history that exists but cannot be opened now may name some: they wait for it.
    const bool historyMade = QFileInfo::exists(m_parts.dir.file(UidlHistory::fileName()));
    if (historyMade && !m_history.isOpen())
        return;
    const QDir spool(m_parts.dir.spoolFolder());
    bool renamed = false;
    for (const QString& name :
         spool.entryList({QStringLiteral("*") + SpoolFile::partSuffix()}, QDir::Files)) {
        const QString finalName = name.chopped(SpoolFile::partSuffix().size());
        if (historyMade && m_history.namesSpoolFile(finalName) &&
            m_disk->rename(spool.filePath(name), spool.filePath(finalName))) {
            renamed = true;
            m_parts.log.writeLog(QStringLiteral("Spool file ") + finalName +
                                 QStringLiteral(" put in place after an interrupted retrieval.\r\n"));
            continue;
        }
        QFile::remove(spool.filePath(name));
    }
    if (renamed)
        m_disk->syncFolder(spool.absolutePath());
}

QCoro::Task<bool> modUpstream::flushBatch() {
    if (m_batch.empty())
        co_return !m_cutShort;
    std::vector<Pending> batch = std::exchange(m_batch, {});
    m_batchBytes = 0;
    const QString folder = QDir(m_parts.dir.spoolFolder()).absolutePath();
    const auto historyFailed = [this] {
        m_parts.log.writeLog(QStringLiteral("Cannot write ") + UidlHistory::fileName() +
                             QStringLiteral(".\r\n") + m_history.errorText() + QStringLiteral("\r\n"));
    };
    // The ".part" files' names are durable before the history names them; until the history
    // does, a crash leaves them to be removed and their messages on the server.
    if (!m_disk->syncFolder(folder)) {
        writeFailed(folder, QString::fromLocal8Bit(std::strerror(errno)));
        co_return !m_cutShort;
    }
    const qint64 now = m_parts.clock.now().toSecsSinceEpoch();
    QList<UidlHistory::Entry> entries;
    for (const Pending& p : batch)
        entries.append({p.uid, p.size, now, QFileInfo(p.spool->path()).fileName()});
    if (!m_history.add(m_server, m_user, entries)) {
        historyFailed();
        co_return !m_cutShort;
    }
    QList<qint64> placed;
    for (Pending& p : batch) {
        m_known.insert(p.uid, UidlHistory::Record{p.size, now});
        if (!p.spool->publish()) {
            // The history holds it and the ".part" file is whole: the next session puts it in place.
            writeFailed(p.spool->path(), p.spool->errorText());
            p.spool->release();
            continue;
        }
        m_spoolNames.append(p.spool->path());
        placed.append(p.number);
    }
    if (!m_disk->syncFolder(folder) || m_parts.setup.more.leaveMailOnServer)
        co_return !m_cutShort;
    for (qint64 n : std::as_const(placed)) {
        if (!co_await deleteMessage(n))
            co_return false;
    }
    co_return !m_cutShort;
}

QCoro::Task<> modUpstream::retrieveAll(qint64 count) {
    const bool leave = m_parts.setup.more.leaveMailOnServer;
    const qint64 days = m_parts.setup.more.removeAfterDays;
    const qint64 now = m_parts.clock.now().toSecsSinceEpoch();
    for (qint64 n = 1; n <= count && !m_cutShort; ++n) {
        if (m_skippedKeys.contains(messageKey(n)))
            continue;
        if (m_useHistory) {
            const auto known = m_known.constFind(m_uidls.value(n));
            if (known != m_known.cend() && known->size == m_sizes.value(n)) {
                // Spooled before: never downloaded again. It is deleted unless mail is left on the
                // server, and then once it is older than the days allowed.
                const bool expired = days > 0 && now - known->firstSeen >= days * secondsPerDay;
                if ((!leave || expired) && !co_await deleteMessage(n))
                    break;
                continue;
            }
        }
        co_await sendUpstream("RETR " + QByteArray::number(n) + crlf);
        std::unique_ptr<SpoolFile> spool;
        const DownloadEnd end = co_await retrieveToSpool(spool);
        noteDownload(n, end);
        // A message that is not safely on disk stays on the server.
        if (end != DownloadEnd::Stored)
            continue;
        if (m_useHistory) {
            const qint64 size = m_sizes.value(n);
            m_batch.push_back(Pending{std::move(spool), n, m_uidls.value(n), size});
            m_batchBytes += size;
            if ((m_batch.size() >= batchMessages || m_batchBytes >= batchBytes) && !co_await flushBatch())
                break;
            continue;
        }
        if (!spool->publish()) {
            writeFailed(spool->path(), spool->errorText());
            continue;
        }
        if (!m_disk->syncFolder(QFileInfo(spool->path()).absolutePath())) {
            // The message may not survive a power cut yet: it must not be deleted on the server,
            // but the file stays, as a crash would leave it, for the next start-up to file.
            writeFailed(spool->path(), QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        m_spoolNames.append(spool->path());
        if (!co_await deleteMessage(n))
            break;
    }
    // Whatever is complete on disk is recorded and kept, however the session ends.
    co_await flushBatch();
}

bool modUpstream::writeFailed(const QString& path, const QString& error) {
    m_parts.log.writeLog(QStringLiteral("Cannot write spool file ") + path + QStringLiteral(".\r\n") + error +
                         QStringLiteral("\r\n"));
    if (m_spoolFailure.isEmpty())
        m_spoolFailure = error;
    return false;
}

QCoro::Task<modUpstream::DownloadEnd> modUpstream::retrieveToSpool(std::unique_ptr<SpoolFile>& out) {
    if (m_cutShort)
        co_return DownloadEnd::Dropped;
    const QString path = QDir(m_parts.dir.spoolFolder()).filePath(makeSpoolName());
    auto spool = std::make_unique<SpoolFile>(path, *m_disk);
    // A message that cannot be written stays on the server; its answer is still read to its end,
    // so that it cannot be taken for the answer to the next command.
    bool writing = spool->create();
    if (!writing)
        writeFailed(path, spool->errorText());

    m_downloading = true;
    UpstreamReader answer;
    QByteArray ready;
    DownloadEnd end = DownloadEnd::Dropped;
    for (;;) {
        const UpstreamReader::Step step = answer.feed(m_received, ready);
        if (!ready.isEmpty() && writing && !spool->append(ready)) {
            writeFailed(path, spool->errorText());
            writing = false;
        }
        // A refused RETR carries no message; the session goes on with the next one.
        if (step == UpstreamReader::Step::Refused) {
            end = DownloadEnd::Refused;
            break;
        }
        if (step == UpstreamReader::Step::NotPop3) {
            cutShort(QStringLiteral("Upstream answer to RETR is not POP3.\r\n"));
            end = DownloadEnd::NotPop3;
            break;
        }
        if (step == UpstreamReader::Step::Complete) {
            m_downloading = false;
            if (!writing)
                co_return DownloadEnd::WriteFailed;
            if (!spool->syncPart()) {
                writeFailed(path, spool->errorText());
                co_return DownloadEnd::WriteFailed;
            }
            out = std::move(spool);
            co_return DownloadEnd::Stored;
        }
        const Arrival arrival = co_await awaitData(QDeadlineTimer(m_deadlines.reply));
        if (arrival == Arrival::TimedOut) {
            const QString timeout = QStringLiteral("Timeout #2 in getUpstream.\r\n");
            m_parts.monitor.addText1(timeout, m_downloading);
            cutShort(timeout);
            end = DownloadEnd::TimedOut;
            break;
        }
        if (arrival == Arrival::Gone) {
            cutShort(QStringLiteral("Upstream connection closed by the server.\r\n"));
            end = DownloadEnd::Dropped;
            break;
        }
    }
    // Nothing of a download that did not come to its end stays behind.
    spool->abandon();
    m_received.clear();
    m_downloading = false;
    co_return end;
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
        // A name the history still holds for a batch would make a crashed download look whole.
        return QFileInfo::exists(spool.filePath(candidate)) ||
               QFileInfo::exists(spool.filePath(candidate + SpoolFile::partSuffix())) ||
               QFileInfo::exists(m_parts.dir.file(candidate)) || m_history.namesSpoolFile(candidate);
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

void modUpstream::endSession() {
    m_ending = true;
    if (m_running)
        cutShort(QStringLiteral("Program ending.\r\n"));
    closeUpstream();
    // The step waiting for the socket goes on at once, and finds the session over.
    if (m_waiter)
        m_resumeTimer.start();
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
