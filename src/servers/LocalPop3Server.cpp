#include "servers/LocalPop3Server.h"

#include "platform/SocketComponent.h"
#include "servers/MessageOctets.h"
#include "servers/StoredMessage.h"
#include "settings/AppConfig.h"
#include "utilities/LogFile.h"

#include <QFileInfo>

namespace postwarden {

namespace {
const QByteArray err("-ERR");
const QByteArray ok("+OK");
// RFC 2449 8.1.2: another session holds the maildrop.
const QByteArray inUse("-ERR [IN-USE] Another session is open, try again later.");
constexpr qint64 readPiece = 64 * 1024;

} // namespace

void LocalPop3Server::ClientDeleter::operator()(QTcpSocket* socket) const {
    LoopbackListener::retire(socket);
}

LocalPop3Server::LocalPop3Server(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMilliseconds);
    // RFC 1939 3: an idle client is logged out without entering the UPDATE state.
    connect(&m_idle, &QTimer::timeout, this, &LocalPop3Server::endSession);
    connect(&m_listener, &LoopbackListener::connection, this, &LocalPop3Server::onConnection);
}

LocalPop3Server::~LocalPop3Server() = default;

bool LocalPop3Server::listen() {
    return m_listener.listen(AppConfig::portNumber(m_parts.config.pop3LocalPort));
}

void LocalPop3Server::close() {
    m_listener.close();
    m_client.reset();
    m_idle.stop();
    m_sending.reset();
    m_top.reset();
    m_downstreamBuffer.clear();
    m_marks.clear();
}

QByteArray LocalPop3Server::uniqueId(const DownstreamMailbox::Record& record) {
    // RFC 1939 7: 1 to 70 characters in the range 0x21 to 0x7E.
    QByteArray name = QFileInfo(record.uri).fileName().toLatin1().left(48);
    for (char& c : name) {
        if (c < 0x21 || c > 0x7e)
            c = '_';
    }
    return QByteArray::number(record.id) + '-' + name;
}

void LocalPop3Server::onConnection(QTcpSocket* incoming) {
    std::unique_ptr<QTcpSocket, ClientDeleter> socket(incoming);
    // Only loopback addresses are listened on; a peer that still differs from the address it
    // reached is not the user's mail client.
    const QString local = LoopbackListener::dottedAddress(socket->localAddress());
    const QString peer = LoopbackListener::dottedAddress(socket->peerAddress());
    if (local != peer) {
        m_parts.log.writeLog(QStringLiteral("Hack attempt code 1 - local/remote ") + local +
                             QLatin1Char('/') + peer + QStringLiteral("\r\n"));
        return;
    }
    if (m_client) {
        socket->write(inUse + "\r\n");
        LoopbackListener::retire(socket.release(), m_quitCloseWait);
        return;
    }
    m_parts.mailbox.purgeDeleted();
    m_client = std::move(socket);
    // What the client sends while a RETR is going out waits in the socket, not here.
    m_client->setReadBufferSize(readPiece);
    connect(m_client.get(), &QTcpSocket::readyRead, this, &LocalPop3Server::onReadyRead);
    connect(m_client.get(), &QTcpSocket::bytesWritten, this, &LocalPop3Server::onBytesWritten);
    connect(m_client.get(), &QTcpSocket::disconnected, this, &LocalPop3Server::onDisconnected);
    connect(m_client.get(), &QTcpSocket::errorOccurred, this, &LocalPop3Server::onSocketError);
    m_clientAuthenticated = false;
    m_downstreamBuffer.clear();
    m_records.clear();
    m_recordsLoaded = false;
    m_marks.clear();
    m_idle.start();
    sendDownstream("+OK The Postwarden! mail server is ready.");
}

void LocalPop3Server::onReadyRead() {
    m_idle.start();
    processBuffer();
}

void LocalPop3Server::processBuffer() {
    // One command after another, each answered before the next is read; a RETR in progress
    // holds the rest back until its last piece is queued.
    while (m_client && !m_sending) {
        if (m_downstreamBuffer.indexOf('\n') < 0)
            m_downstreamBuffer += m_client->read(readPiece);
        const Pop3CommandParser::Result command = Pop3CommandParser::parse(m_downstreamBuffer);
        switch (command.status) {
        case Pop3CommandParser::Status::Incomplete:
            return;
        case Pop3CommandParser::Status::Bad:
            // Endless text without a line feed: the buffer stays bounded and the client goes.
            sendDownstream(err);
            endSession();
            return;
        case Pop3CommandParser::Status::Command:
            break;
        }
        Q_EMIT clientCommand(Pop3CommandParser::shownText(command.line));
        m_downstreamBuffer.remove(0, command.bytesUsed);
        handle(command);
    }
}

void LocalPop3Server::handle(const Pop3CommandParser::Result& command) {
    using Verb = Pop3CommandParser::Verb;
    switch (command.verb) {
    case Verb::User:
        m_clientUserName = command.argument;
        m_clientAuthenticated = false;
        sendDownstream("+OK please send PASS command");
        return;
    case Verb::Pass:
        if (!m_clientAuthenticated && QString::fromLatin1(m_clientUserName) == m_parts.config.userName &&
            QString::fromLatin1(command.argument) == m_parts.config.password) {
            m_clientAuthenticated = true;
            m_recordsLoaded = false;
            sendDownstream("+OK " + m_clientUserName + " is welcome here");
        } else {
            sendDownstream(err);
        }
        return;
    case Verb::Quit:
        quit();
        return;
    case Verb::Rset:
        // RFC 1939 5: every mark of the session is undone.
        m_marks.clear();
        sendDownstream(ok);
        return;
    case Verb::Capa:
        // RFC 2449 5: what this server really does.
        sendRaw("+OK Capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n");
        return;
    case Verb::Unknown:
        sendDownstream(err);
        return;
    case Verb::Noop:
    case Verb::Stat:
    case Verb::List:
    case Verb::Retr:
    case Verb::Dele:
    case Verb::Top:
    case Verb::Uidl:
        break;
    }
    if (!m_clientAuthenticated) {
        sendDownstream(err);
        return;
    }
    const bool noArgument = command.argument.trimmed().isEmpty();
    const std::optional<qint64> n = Pop3CommandParser::messageNumber(command.argument);
    switch (command.verb) {
    case Verb::Noop:
        sendDownstream(ok);
        return;
    case Verb::Stat:
        sendStat();
        return;
    case Verb::List:
        // "LIST n" answers one line (RFC 1939 5); fetchmail asks this way.
        if (noArgument)
            sendList();
        else if (n)
            sendScanLine(*n);
        else
            sendDownstream(err);
        return;
    case Verb::Uidl:
        if (noArgument)
            sendUidl(std::nullopt);
        else if (n)
            sendUidl(n);
        else
            sendDownstream(err);
        return;
    case Verb::Retr:
        if (n)
            sendMessage(*n);
        else
            sendDownstream(err);
        return;
    case Verb::Dele:
        if (n)
            markDeleted(*n);
        else
            sendDownstream(err);
        return;
    case Verb::Top:
        if (const auto top = Pop3CommandParser::topArguments(command.argument))
            sendTop(top->message, top->lines);
        else
            sendDownstream(err);
        return;
    default:
        return;
    }
}

void LocalPop3Server::sendDownstream(const QByteArray& text) {
    sendRaw(text + "\r\n");
}

void LocalPop3Server::sendRaw(const QByteArray& bytes) {
    Q_EMIT serverLine(bytes);
    if (m_client)
        m_client->write(bytes);
}

const QList<DownstreamMailbox::Record>& LocalPop3Server::records() {
    if (!m_recordsLoaded) {
        m_records = m_parts.mailbox.validEmail();
        m_recordsLoaded = true;
        // Sizes of messages that are gone are forgotten.
        QSet<QString> present;
        for (const auto& record : std::as_const(m_records))
            present.insert(record.uri);
        for (auto it = m_sizes.begin(); it != m_sizes.end();)
            it = present.contains(it.key()) ? std::next(it) : m_sizes.erase(it);
    }
    return m_records;
}

std::optional<DownstreamMailbox::Record> LocalPop3Server::recordAt(qint64 n) {
    const auto& all = records();
    if (n < 1 || n > all.size() || isMarked(all.at(n - 1)))
        return std::nullopt;
    return all.at(n - 1);
}

qint64 LocalPop3Server::octetsOf(const DownstreamMailbox::Record& record) {
    const QFileInfo info(record.uri);
    if (record.uri.isEmpty() || !info.isFile())
        return 0;
    const auto known = m_sizes.constFind(record.uri);
    if (known != m_sizes.cend() && known->fileSize == info.size() && known->modified == info.lastModified())
        return known->octets;
    const qint64 octets = MessageOctets::ofFile(record.uri).value_or(0);
    m_sizes.insert(record.uri, {info.size(), info.lastModified(), octets});
    return octets;
}

void LocalPop3Server::sendStat() {
    // RFC 1939 5: messages marked deleted are not counted.
    qint64 count = 0;
    qint64 total = 0;
    for (const auto& record : records()) {
        if (isMarked(record))
            continue;
        ++count;
        total += octetsOf(record);
    }
    sendDownstream("+OK " + QByteArray::number(count) + ' ' + QByteArray::number(total));
}

void LocalPop3Server::sendList() {
    sendStat();
    QByteArray lines;
    const auto& all = records();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (isMarked(all.at(i)))
            continue;
        // A message whose file cannot be read keeps its number but has no line.
        if (const qint64 octets = octetsOf(all.at(i)); octets != 0)
            lines += QByteArray::number(i + 1) + ' ' + QByteArray::number(octets) + "\r\n";
    }
    sendRaw(lines + ".\r\n");
}

void LocalPop3Server::sendScanLine(qint64 n) {
    const auto record = recordAt(n);
    if (!record) {
        sendDownstream(err);
        return;
    }
    sendDownstream("+OK " + QByteArray::number(n) + ' ' + QByteArray::number(octetsOf(*record)));
}

void LocalPop3Server::sendUidl(const std::optional<qint64>& n) {
    if (n) {
        const auto record = recordAt(*n);
        sendDownstream(record ? "+OK " + QByteArray::number(*n) + ' ' + uniqueId(*record) : err);
        return;
    }
    QByteArray lines("+OK\r\n");
    const auto& all = records();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!isMarked(all.at(i)))
            lines += QByteArray::number(i + 1) + ' ' + uniqueId(all.at(i)) + "\r\n";
    }
    sendRaw(lines + ".\r\n");
}

bool LocalPop3Server::startSending(const std::optional<DownstreamMailbox::Record>& record,
                                   std::optional<qint64> topLines) {
    auto file = std::make_unique<QFile>(record ? record->uri : QString());
    if (!record || record->uri.isEmpty() || !file->open(QIODevice::ReadOnly) || file->size() == 0)
        return false;
    const qint64 size = file->size();
    const qint64 tailSize = qMin<qint64>(size, 5);
    if (!file->seek(size - tailSize))
        return false;
    const QByteArray tail = file->read(tailSize);
    if (!file->seek(0))
        return false;
    if (topLines) {
        // TOP reads the file only as far as the lines it sends, without the closing "." line.
        m_top.emplace(*topLines);
        m_sendingEnd = StoredMessage::answerEnd(tail, size);
        m_sendingTail.clear();
    } else {
        // The stored answer goes out as it is; only a file cut short gets the end it lacks,
        // so that the client never waits for more.
        m_top.reset();
        m_sendingEnd = size;
        m_sendingTail = StoredMessage::missingEnd(tail, size);
    }
    m_sending = std::move(file);
    return true;
}

void LocalPop3Server::sendMessage(qint64 n) {
    if (!startSending(recordAt(n), std::nullopt)) {
        sendDownstream(err);
        return;
    }
    pumpMessage();
}

void LocalPop3Server::pumpMessage() {
    while (m_sending && m_client && m_client->bytesToWrite() < sendWindow) {
        const bool wanted = m_sending->pos() < m_sendingEnd && !(m_top && m_top->done());
        const QByteArray piece =
            wanted ? m_sending->read(qMin(readPiece, m_sendingEnd - m_sending->pos())) : QByteArray();
        if (!piece.isEmpty()) {
            const QByteArray out = m_top ? m_top->feed(piece) : piece;
            if (!out.isEmpty())
                sendRaw(out);
            continue;
        }
        const QByteArray end = m_top ? m_top->finish() : m_sendingTail;
        if (!end.isEmpty())
            sendRaw(end);
        m_sending.reset();
        m_sendingTail.clear();
        m_top.reset();
    }
}

void LocalPop3Server::onBytesWritten() {
    if (!m_sending)
        return;
    // The client reads: it is not idle.
    m_idle.start();
    pumpMessage();
    if (!m_sending)
        processBuffer();
}

void LocalPop3Server::sendTop(qint64 n, qint64 bodyLines) {
    // Checked before the "+OK", so that a missing message gets only "-ERR".
    if (!startSending(recordAt(n), bodyLines)) {
        sendDownstream(err);
        return;
    }
    sendDownstream(ok);
    pumpMessage();
}

void LocalPop3Server::markDeleted(qint64 n) {
    const auto record = recordAt(n);
    if (!record) {
        sendDownstream(err);
        return;
    }
    m_marks.insert(record->id);
    sendDownstream(ok);
}

void LocalPop3Server::quit() {
    // RFC 1939 6: QUIT in the TRANSACTION state is the UPDATE state; before login it only
    // signs off.
    if (m_clientAuthenticated && !m_marks.isEmpty()) {
        for (const qint64 id : std::as_const(m_marks))
            m_parts.mailbox.markDeleted(id);
        m_marks.clear();
    }
    if (m_clientAuthenticated)
        m_parts.mailbox.purgeDeleted();
    sendDownstream("+OK " + m_clientUserName + " VurodAdaz POP3 server signing off.");
    // The session is over: the server closes, and a client that comes back at once is served.
    releaseClient();
    Q_EMIT quitFinished();
}

void LocalPop3Server::onDisconnected() {
    endSession();
}

void LocalPop3Server::onSocketError(QAbstractSocket::SocketError error) {
    if (!m_client)
        return;
    if (error != QAbstractSocket::RemoteHostClosedError)
        m_parts.log.writeLog(SocketComponent::errorLogEntry(
            QStringLiteral("Downstream"), m_client->errorString(), static_cast<int>(error)));
    endSession();
}

void LocalPop3Server::endSession() {
    if (!m_client)
        return;
    // A session that ends without QUIT deletes nothing (RFC 1939 6).
    m_marks.clear();
    releaseClient();
    m_parts.mailbox.purgeDeleted();
}

void LocalPop3Server::releaseClient() {
    m_idle.stop();
    m_sending.reset();
    m_sendingTail.clear();
    m_top.reset();
    m_downstreamBuffer.clear();
    m_clientAuthenticated = false;
    m_records.clear();
    m_recordsLoaded = false;
    if (m_client) {
        QTcpSocket* socket = m_client.release();
        socket->disconnect(this);
        LoopbackListener::retire(socket, m_quitCloseWait);
    }
}

} // namespace postwarden
