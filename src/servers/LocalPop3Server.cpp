#include "servers/LocalPop3Server.h"

#include "utilities/LogFile.h"
#include "servers/StoredMessage.h"
#include "settings/AppConfig.h"

#include <QFile>

namespace postwarden {

namespace {
const QByteArray err("-ERR");
const QByteArray ok("+OK");

QByteArray number(double value) {
    return QByteArray::number(static_cast<qint64>(value));
}
} // namespace

LocalPop3Server::LocalPop3Server(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_socket(QStringLiteral("Downstream")) {
    m_quitWait.setSingleShot(true);
    m_quitWait.setInterval(quitCloseWaitMilliseconds);
    connect(&m_quitWait, &QTimer::timeout, this, &LocalPop3Server::finishQuit);
    connect(&m_socket, &SocketComponent::connectionRequest, this, &LocalPop3Server::onConnectionRequest);
    connect(&m_socket, &SocketComponent::dataArrival, this, &LocalPop3Server::onDataArrival);
    connect(&m_socket, &SocketComponent::closedByPeer, this, &LocalPop3Server::onClosedByPeer);
    connect(&m_socket, &SocketComponent::errorOccurred, this, &LocalPop3Server::onError);
}

LocalPop3Server::~LocalPop3Server() = default;

bool LocalPop3Server::listen() {
    return m_socket.listen(AppConfig::portNumber(m_parts.config.pop3LocalPort));
}

void LocalPop3Server::close() {
    m_quitWait.stop();
    m_quitting = false;
    m_socket.close();
    m_downstreamBuffer.clear();
}

void LocalPop3Server::onConnectionRequest() {
    m_parts.mailbox.purgeDeleted();
    // Accepting stops the listener: nothing listens while a client is served.
    if (!m_socket.accept())
        return;
    const QString local = m_socket.localIP();
    const QString peer = m_socket.remoteHostIP();
    if (local != peer) {
        m_parts.log.writeLog(QStringLiteral("Hack attempt code 1 - local/remote ") + local +
                             QLatin1Char('/') + peer + QStringLiteral("\r\n"));
        close();
        // Listening again at once, so that a stranger cannot keep the user's client out.
        restoreListener();
        return;
    }
    m_clientAuthenticated = false;
    m_quitting = false;
    m_downstreamBuffer.clear();
    m_records.clear();
    m_recordsLoaded = false;
    sendDownstream("+OK The Postwarden! mail server is ready.");
}

void LocalPop3Server::onDataArrival() {
    m_downstreamBuffer += m_socket.getData();
    if (m_quitting) {
        m_downstreamBuffer.clear();
        return;
    }
    const Pop3CommandParser::Result command = Pop3CommandParser::parse(m_downstreamBuffer);
    switch (command.status) {
    case Pop3CommandParser::Status::Incomplete:
        return;
    case Pop3CommandParser::Status::Bad:
        // Endless text without a line feed: the buffer stays bounded and the client goes.
        sendDownstream(err);
        endConnection();
        return;
    case Pop3CommandParser::Status::Command:
        break;
    }
    Q_EMIT clientCommand(Pop3CommandParser::shownText(m_downstreamBuffer));
    m_downstreamBuffer.remove(0, command.bytesUsed);
    handle(command);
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
        if (QString::fromLatin1(m_clientUserName) == m_parts.config.userName &&
            QString::fromLatin1(command.argument) == m_parts.config.password) {
            m_clientAuthenticated = true;
            sendDownstream("+OK " + m_clientUserName + " is welcome here");
        } else {
            sendDownstream(err);
        }
        return;
    case Verb::Quit:
        sendDownstream("+OK " + m_clientUserName + " VurodAdaz POP3 server signing off.");
        m_quitting = true;
        m_quitWait.start();
        return;
    case Verb::Rset:
        sendDownstream(ok);
        return;
    case Verb::Uidl:
    case Verb::Capa:
    case Verb::Unknown:
        sendDownstream(err);
        return;
    case Verb::Stat:
    case Verb::List:
    case Verb::Retr:
    case Verb::Dele:
    case Verb::Top:
        break;
    }
    if (!m_clientAuthenticated) {
        sendDownstream(err);
        return;
    }
    const qint64 n = Pop3CommandParser::messageNumber(command.argument);
    switch (command.verb) {
    case Verb::Stat:
        sendStat();
        return;
    case Verb::List:
        // "LIST n" answers one line (RFC 1939); fetchmail asks this way and cannot read a
        // whole listing in its place.
        if (!command.argument.trimmed().isEmpty())
            sendScanLine(n);
        else
            sendList();
        return;
    case Verb::Retr:
        sendMessage(n);
        return;
    case Verb::Dele:
        markDeleted(n);
        return;
    case Verb::Top:
        sendTop(n, Pop3CommandParser::lineCount(command.argument).value_or(1));
        return;
    default:
        return;
    }
}

void LocalPop3Server::sendDownstream(const QByteArray& text) {
    Q_EMIT serverLine(text + "\r\n");
    m_socket.sendData(text + "\r\n");
}

void LocalPop3Server::sendRaw(const QByteArray& bytes) {
    Q_EMIT serverLine(bytes);
    m_socket.sendData(bytes);
}

void LocalPop3Server::loadRecords() {
    m_records = m_parts.mailbox.validEmail();
    m_recordsLoaded = true;
}

std::optional<DownstreamMailbox::Record> LocalPop3Server::recordAt(qint64 n) {
    if (!m_recordsLoaded)
        loadRecords();
    if (n < 1 || n > m_records.size())
        return std::nullopt;
    return m_records.at(n - 1);
}

std::optional<QByteArray> LocalPop3Server::readStored(const QString& uri) {
    QFile file(uri);
    if (uri.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.readAll();
    if (content.isEmpty())
        return std::nullopt;
    return content;
}

void LocalPop3Server::sendStat() {
    loadRecords();
    double total = 0;
    for (const auto& record : std::as_const(m_records))
        total += record.size;
    sendDownstream("+OK " + QByteArray::number(m_records.size()) + ' ' + number(total));
}

void LocalPop3Server::sendList() {
    sendStat();
    QByteArray lines;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).size != 0)
            lines += QByteArray::number(i + 1) + ' ' + number(m_records.at(i).size) + "\r\n";
    }
    sendRaw(lines + ".\r\n");
}

void LocalPop3Server::sendScanLine(qint64 n) {
    const auto record = recordAt(n);
    if (!record) {
        sendDownstream(err);
        return;
    }
    sendDownstream("+OK " + QByteArray::number(n) + ' ' + number(record->size));
}

void LocalPop3Server::sendMessage(qint64 n) {
    const auto record = recordAt(n);
    const auto stored = record ? readStored(record->uri) : std::nullopt;
    if (!stored) {
        sendDownstream(err);
        return;
    }
    sendRaw(StoredMessage::retrAnswer(*stored));
}

void LocalPop3Server::sendTop(qint64 n, qint64 bodyLines) {
    const auto record = recordAt(n);
    const auto stored = record ? readStored(record->uri) : std::nullopt;
    if (!stored) {
        sendDownstream(err);
        return;
    }
    sendDownstream(ok);
    sendRaw(StoredMessage::topAnswer(*stored, bodyLines));
}

void LocalPop3Server::markDeleted(qint64 n) {
    const auto record = recordAt(n);
    sendDownstream(record && m_parts.mailbox.markDeleted(record->id) ? ok : err);
}

void LocalPop3Server::onClosedByPeer() {
    if (m_quitting) {
        finishQuit();
        return;
    }
    m_socket.close();
    m_downstreamBuffer.clear();
    m_parts.mailbox.purgeDeleted();
    restoreListener();
}

void LocalPop3Server::finishQuit() {
    close();
    m_parts.mailbox.purgeDeleted();
    Q_EMIT quitFinished();
}

void LocalPop3Server::onError(int number, const QString& description) {
    m_parts.log.writeLog(SocketComponent::errorLogEntry(m_socket.name(), description, number));
    endConnection();
}

void LocalPop3Server::endConnection() {
    close();
    restoreListener();
}

void LocalPop3Server::restoreListener() {
    if (!m_socket.isClosed())
        return;
    if (!listen())
        Q_EMIT listenFailed(m_socket.lastErrorNumber(), m_socket.lastErrorDescription());
}

} // namespace postwarden
