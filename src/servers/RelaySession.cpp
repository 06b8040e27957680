#include "servers/RelaySession.h"

#include "platform/SocketComponent.h"
#include "servers/DownstreamMailbox.h"
#include "servers/LoopbackListener.h"
#include "servers/RelayCredentials.h"
#include "servers/RelayLine.h"
#include "servers/TrustedRecipients.h"
#include "settings/AppConfig.h"
#include "utilities/LogFile.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSysInfo>

namespace postwarden {

namespace {
// RFC 5321 4.2.3: the service is not available and the channel closes.
const QByteArray unreachableReply("421 Postwarden could not reach the SMTP server, closing connection\r\n");
const QString clientName = QStringLiteral("smtpDownstream");
const QString upstreamName = QStringLiteral("smtpUpstream");
// Longer than any command or reply line the relay needs to read while it watches for its login.
constexpr qsizetype longestWatchedLine = SmtpSessionTracker::maxLine;

// A whole reply taken from the front of `buffer` (RFC 5321 4.2.1: its last line has no "-" after
// the code); empty while it has not all arrived.
QByteArray takeReply(QByteArray& buffer) {
    for (qsizetype start = 0;;) {
        const qsizetype lineFeed = buffer.indexOf('\n', start);
        if (lineFeed < 0)
            return {};
        if (lineFeed - start < 4 || buffer.at(start + 3) != '-') {
            const QByteArray reply = buffer.left(lineFeed + 1);
            buffer.remove(0, lineFeed + 1);
            return reply;
        }
        start = lineFeed + 1;
    }
}
} // namespace

void RelaySession::SocketDeleter::operator()(QTcpSocket* socket) const {
    LoopbackListener::retire(socket);
}

RelaySession::RelaySession(Parts parts, QTcpSocket* client, Security security,
                           const QList<QSslCertificate>& authorities, QObject* parent)
    : QObject(parent), m_parts(parts), m_client(client), m_security(security), m_authorities(authorities) {
    m_closeGrace.setSingleShot(true);
    m_closeGrace.setInterval(upstreamCloseGraceMilliseconds);
    connect(&m_closeGrace, &QTimer::timeout, this, &RelaySession::afterUpstreamClosed);
    m_connectDeadline.setSingleShot(true);
    m_connectDeadline.setInterval(upstreamConnectMilliseconds);
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        upstreamFailed(static_cast<int>(QAbstractSocket::SocketTimeoutError),
                       QStringLiteral("The connection to the SMTP server timed out"));
    });
}

RelaySession::~RelaySession() = default;

void RelaySession::start() {
    m_login = m_parts.credentials ? Login::Watching : Login::Off;
    // Unread bytes wait in the operating system, not here: that is the back-pressure.
    m_client->setReadBufferSize(readPiece);
    connect(m_client.get(), &QTcpSocket::readyRead, this, &RelaySession::pumpClient);
    connect(m_client.get(), &QTcpSocket::bytesWritten, this, &RelaySession::pumpUpstream);
    connect(m_client.get(), &QTcpSocket::disconnected, this, &RelaySession::onClientClosed);
    connect(m_client.get(), &QTcpSocket::errorOccurred, this, &RelaySession::onClientError);

    m_upstream.reset(new QSslSocket());
    m_upstream->setReadBufferSize(readPiece);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_authorities.isEmpty())
        tls.addCaCertificates(m_authorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_upstream->setSslConfiguration(tls);
    m_upstream->setPeerVerifyName(m_parts.config.smtpServer);
    connect(m_upstream.get(), &QTcpSocket::connected, this, &RelaySession::onUpstreamConnected);
    connect(m_upstream.get(), &QSslSocket::encrypted, this, &RelaySession::onUpstreamEncrypted);
    connect(m_upstream.get(), &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList reasons;
        for (const QSslError& error : errors)
            reasons << error.errorString();
        m_sslErrors = reasons.join(QStringLiteral("; "));
    });
    connect(m_upstream.get(), &QTcpSocket::readyRead, this, &RelaySession::pumpUpstream);
    connect(m_upstream.get(), &QTcpSocket::bytesWritten, this, &RelaySession::pumpClient);
    connect(m_upstream.get(), &QTcpSocket::disconnected, this, &RelaySession::onUpstreamClosed);
    connect(m_upstream.get(), &QTcpSocket::errorOccurred, this, &RelaySession::onUpstreamError);
    // The upstream greeting reaches the client through pumpUpstream.
    m_connectDeadline.start();
    const quint16 port = AppConfig::portNumber(m_parts.config.smtpUpstreamPort);
    if (m_security == Security::ImplicitTls)
        m_upstream->connectToHostEncrypted(m_parts.config.smtpServer, port);
    else
        m_upstream->connectToHost(m_parts.config.smtpServer, port);
}

void RelaySession::abandon() {
    m_finished = true;
    m_closeGrace.stop();
    m_connectDeadline.stop();
    if (m_client)
        m_client->disconnect(this);
    if (m_upstream)
        m_upstream->disconnect(this);
    m_client.reset();
    m_upstream.reset();
}

qint64 RelaySession::bufferedBytes() const {
    qint64 total = 0;
    for (const QTcpSocket* s :
         {static_cast<const QTcpSocket*>(m_client.get()), static_cast<const QTcpSocket*>(m_upstream.get())}) {
        if (s)
            total += s->bytesToWrite() + s->bytesAvailable();
    }
    return total;
}

void RelaySession::pumpClient() {
    if (!m_client || !m_upstream || !m_upstreamReady)
        return;
    while (m_client->bytesAvailable() > 0 && m_upstream->bytesToWrite() < queueBound) {
        // While the relay logs in, the client's bytes wait in the operating system.
        if (m_login != Login::Off && m_login != Login::Watching)
            return;
        const QByteArray piece = m_client->read(readPiece);
        if (m_login == Login::Watching)
            watchClient(piece);
        else
            forwardClient(piece);
        if (!m_client || !m_upstream)
            return;
    }
}

void RelaySession::forwardClient(const QByteArray& bytes) {
    if (bytes.isEmpty() || !m_upstream)
        return;
    SmtpSessionTracker::Events events;
    m_tracker.clientBytes(bytes, events);
    m_upstream->write(bytes);
    act(events);
}

void RelaySession::watchClient(const QByteArray& piece) {
    m_clientLine += piece;
    qsizetype start = 0;
    while (m_login == Login::Watching) {
        const qsizetype lineFeed = m_clientLine.indexOf('\n', start);
        if (lineFeed < 0)
            break;
        const RelayLine::Kind kind = RelayLine::inspect(m_clientLine.mid(start, lineFeed + 1 - start)).kind;
        if (kind == RelayLine::Kind::Auth || kind == RelayLine::Kind::StartTls) {
            // The client logs in, or encrypts, itself: what follows is its own.
            m_login = Login::Off;
            break;
        }
        if (kind == RelayLine::Kind::MailFrom) {
            // The server offered no AUTH: the mail goes as the client sends it.
            m_login = m_offered.isEmpty() ? Login::Off : Login::Holding;
            break;
        }
        start = lineFeed + 1;
    }
    QByteArray rest = m_clientLine.mid(start);
    m_clientLine.truncate(start);
    forwardClient(std::exchange(m_clientLine, {}));
    switch (m_login) {
    case Login::Watching:
        if (rest.size() <= longestWatchedLine) {
            m_clientLine = std::move(rest);
            return;
        }
        // No command line: nothing the relay could follow.
        m_login = Login::Off;
        forwardClient(rest);
        return;
    case Login::Holding:
        m_held = std::move(rest);
        maybeLogIn();
        return;
    case Login::Off:
    case Login::Asking:
    case Login::Authenticating:
        forwardClient(rest);
        return;
    }
}

void RelaySession::watchServer(const QByteArray& piece) {
    m_serverLine += piece;
    for (;;) {
        const qsizetype lineFeed = m_serverLine.indexOf('\n');
        if (lineFeed < 0)
            break;
        const QList<QByteArray> offered = RelayLogin::offeredMechanisms(m_serverLine.left(lineFeed));
        if (!offered.isEmpty())
            m_offered = offered;
        m_serverLine.remove(0, lineFeed + 1);
    }
    if (m_serverLine.size() > longestWatchedLine)
        m_serverLine.clear();
}

void RelaySession::maybeLogIn() {
    if (m_login != Login::Holding || m_tracker.awaitsReplies() || !m_upstream)
        return;
    // The password never crosses to another machine in the clear.
    if (!m_upstream->isEncrypted() && !QHostAddress(m_upstream->peerAddress()).isLoopback()) {
        m_parts.log.writeLog(
            QStringLiteral("smtpUpstream: the connection is not encrypted; Postwarden does not "
                           "log in to the SMTP server for the mail client.\r\n"));
        releaseHeld();
        return;
    }
    m_login = Login::Asking;
    // The server has this long to let the relay in.
    m_connectDeadline.start();
    logIn();
}

QCoro::Task<> RelaySession::logIn() {
    const QPointer<RelaySession> self(this);
    const RelayCredentials::Login login = co_await m_parts.credentials->relayLogin();
    if (!self || m_login != Login::Asking || !m_upstream)
        co_return;
    const RelayLogin::Mechanism mechanism = RelayLogin::choose(m_offered, login.kind);
    if (mechanism == RelayLogin::Mechanism::None) {
        if (login.kind != RelayCredentials::Login::Kind::None)
            m_parts.log.writeLog(
                QStringLiteral("smtpUpstream: the SMTP server offers no login Postwarden can use "
                               "(AUTH ") +
                QString::fromLatin1(m_offered.join(' ')) + QStringLiteral(").\r\n"));
        releaseHeld();
        co_return;
    }
    m_login = Login::Authenticating;
    m_loginReplies.clear();
    m_upstream->write(m_relayLogin.begin(mechanism, login));
    readLoginReplies();
}

void RelaySession::readLoginReplies() {
    while (m_upstream && m_login == Login::Authenticating) {
        m_loginReplies += m_upstream->read(readPiece);
        if (m_loginReplies.size() > readPiece) {
            upstreamFailed(static_cast<int>(QAbstractSocket::UnknownSocketError),
                           QStringLiteral("The SMTP server's reply is too long"));
            return;
        }
        const QByteArray reply = takeReply(m_loginReplies);
        if (reply.isEmpty())
            return;
        const RelayLogin::Step step = m_relayLogin.reply(reply);
        const QString mechanism = QString::fromLatin1(RelayLogin::name(m_relayLogin.mechanism()));
        switch (step.what) {
        case RelayLogin::Step::What::Send:
            m_upstream->write(step.line);
            break;
        case RelayLogin::Step::What::LoggedIn:
            m_parts.log.writeLog(QStringLiteral("smtpUpstream: logged in with ") + mechanism +
                                 QStringLiteral("\r\n"));
            Q_EMIT relayText(QByteArrayLiteral("[Postwarden logged in to the SMTP server with ") +
                             mechanism.toLatin1() + QByteArrayLiteral("]\r\n"));
            releaseHeld();
            return;
        case RelayLogin::Step::What::Refused:
            // The client's MAIL goes on and hears the server's own refusal.
            m_parts.log.writeLog(QStringLiteral("smtpUpstream: the SMTP server refused the login with ") +
                                 mechanism + QStringLiteral(": ") + QString::fromLatin1(reply.trimmed()) +
                                 QStringLiteral("\r\n"));
            releaseHeld();
            return;
        }
    }
}

void RelaySession::releaseHeld() {
    m_login = Login::Off;
    m_connectDeadline.stop();
    forwardClient(std::exchange(m_held, {}));
    if (m_upstream && m_upstream->bytesAvailable() > 0)
        pumpUpstream();
    pumpClient();
}

void RelaySession::pumpUpstream() {
    if (!m_client || !m_upstream)
        return;
    if (!m_upstreamReady) {
        if (m_security == Security::StartTls)
            negotiateStartTls();
        return;
    }
    if (m_login == Login::Asking)
        return;
    if (m_login == Login::Authenticating) {
        readLoginReplies();
        return;
    }
    while (m_upstream->bytesAvailable() > 0 && m_client->bytesToWrite() < queueBound) {
        const QByteArray piece = m_upstream->read(readPiece);
        if (m_login == Login::Watching || m_login == Login::Holding)
            watchServer(piece);
        SmtpSessionTracker::Events events;
        m_tracker.serverBytes(piece, events);
        m_client->write(piece);
        act(events);
        if (!m_client || !m_upstream)
            return;
    }
    maybeLogIn();
}

void RelaySession::act(const SmtpSessionTracker::Events& events) {
    if (!events.shown.isEmpty())
        Q_EMIT relayText(events.shown);
    if (events.quit)
        m_quitSeen = true;
    if (!m_parts.config.autoTrustRecipients)
        return;
    for (const QByteArray& recipient : events.trusted)
        m_parts.trusted.addToWhiteList(QString::fromLatin1(recipient), QString());
}

void RelaySession::onClientClosed() {
    if (!m_client)
        return;
    // What the client sent last still goes on; the queue is bounded by the read buffer.
    if (m_upstream && m_upstreamReady && (m_login == Login::Off || m_login == Login::Watching))
        forwardClient(std::exchange(m_clientLine, {}) + m_client->readAll());
    m_client.reset();
    m_parts.mailbox.purgeDeleted();
    // The server's connection closes once it has taken what is queued for it.
    finish();
}

void RelaySession::onClientError(QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClientClosed();
        return;
    }
    if (m_client)
        m_parts.log.writeLog(
            SocketComponent::errorLogEntry(clientName, m_client->errorString(), static_cast<int>(error)));
    finish();
}

void RelaySession::onUpstreamConnected() {
    // TLS is not there yet: the deadline covers the handshake too.
    if (m_security != Security::Plain)
        return;
    m_connectDeadline.stop();
    m_upstreamReady = true;
    pumpClient();
}

void RelaySession::onUpstreamEncrypted() {
    m_connectDeadline.stop();
    m_upstreamReady = true;
    const QSslCipher cipher = m_upstream->sessionCipher();
    m_parts.log.writeLog(QStringLiteral("smtpUpstream: encrypted with ") + cipher.protocolString() +
                         QStringLiteral(", ") + cipher.name() + QStringLiteral("\r\n"));
    // The monitor's relay pane says so too; the mail client's own bytes are not touched.
    Q_EMIT relayText(QByteArrayLiteral("[SMTP server connection encrypted with ") +
                     cipher.protocolString().toLatin1() + QByteArrayLiteral(", ") + cipher.name().toLatin1() +
                     QByteArrayLiteral("]\r\n"));
    // On 587 the server's greeting, held until now, goes to the client as it was sent.
    if (!m_greeting.isEmpty() && m_client) {
        SmtpSessionTracker::Events events;
        m_tracker.serverBytes(m_greeting, events);
        m_client->write(std::exchange(m_greeting, {}));
        act(events);
    }
    pumpClient();
    pumpUpstream();
}

void RelaySession::negotiateStartTls() {
    // Reads whole replies (RFC 5321 4.2.1); a reply longer than this is no SMTP server's.
    while (m_upstream && m_negotiation != Negotiation::Handshake) {
        m_negotiationBuffer += m_upstream->read(readPiece);
        if (m_negotiationBuffer.size() > readPiece) {
            upstreamFailed(static_cast<int>(QAbstractSocket::UnknownSocketError),
                           QStringLiteral("The SMTP server's reply is too long"));
            return;
        }
        // Where the reply's last line ends, when it has arrived.
        qsizetype end = -1;
        for (qsizetype start = 0;;) {
            const qsizetype lineFeed = m_negotiationBuffer.indexOf('\n', start);
            if (lineFeed < 0)
                break;
            if (lineFeed - start < 4 || m_negotiationBuffer.at(start + 3) != '-') {
                end = lineFeed + 1;
                break;
            }
            start = lineFeed + 1;
        }
        if (end < 0)
            return;
        const QByteArray reply = m_negotiationBuffer.left(end);
        m_negotiationBuffer.remove(0, end);
        const auto refused = [&](const QString& what) {
            upstreamFailed(static_cast<int>(QAbstractSocket::SslHandshakeFailedError),
                           what + QStringLiteral(": ") + QString::fromLatin1(reply.trimmed()));
        };
        switch (m_negotiation) {
        case Negotiation::Greeting:
            if (!reply.startsWith("220"))
                return refused(QStringLiteral("The SMTP server did not greet"));
            m_greeting = reply;
            m_negotiation = Negotiation::Ehlo;
            m_upstream->write("EHLO " + QSysInfo::machineHostName().toLatin1() + "\r\n");
            break;
        case Negotiation::Ehlo: {
            bool offered = false;
            for (const QByteArray& line : reply.split('\n'))
                offered = offered || line.mid(4).trimmed().toUpper() == "STARTTLS";
            if (!reply.startsWith("250") || !offered)
                return refused(QStringLiteral("The SMTP server does not offer STARTTLS"));
            m_negotiation = Negotiation::StartTls;
            m_upstream->write("STARTTLS\r\n");
            break;
        }
        case Negotiation::StartTls:
            if (!reply.startsWith("220"))
                return refused(QStringLiteral("The SMTP server refused STARTTLS"));
            m_negotiation = Negotiation::Handshake;
            m_upstream->startClientEncryption();
            return;
        case Negotiation::Handshake:
            return;
        }
    }
}

void RelaySession::onUpstreamClosed() {
    if (!m_upstream)
        return;
    if (!m_upstreamReady) {
        // Closed before the session could pass through: nothing of it goes to the client.
        upstreamFailed(static_cast<int>(QAbstractSocket::RemoteHostClosedError),
                       QStringLiteral("The SMTP server closed the connection before it was ready"));
        return;
    }
    m_connectDeadline.stop();
    // Whatever the server said last still goes to the client.
    if (m_client) {
        const QByteArray rest = m_upstream->readAll();
        SmtpSessionTracker::Events events;
        m_tracker.serverBytes(rest, events);
        m_client->write(rest);
        act(events);
    }
    m_upstream->disconnect(this);
    m_upstream.reset();
    m_upstreamReady = false;
    if (!m_client) {
        finish();
        return;
    }
    m_closeGrace.start();
}

void RelaySession::onUpstreamError(QAbstractSocket::SocketError error) {
    if (!m_upstream)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && m_upstreamReady) {
        onUpstreamClosed();
        return;
    }
    if (error == QAbstractSocket::SslHandshakeFailedError && !m_sslErrors.isEmpty()) {
        // Never accepted silently: logged with the reason, and the application tells the user.
        const QString reason = m_sslErrors;
        upstreamFailed(static_cast<int>(error),
                       QStringLiteral("The SMTP server's certificate was refused: ") + reason);
        Q_EMIT certificateRefused(reason);
        return;
    }
    upstreamFailed(static_cast<int>(error), m_upstream->errorString());
}

void RelaySession::upstreamFailed(int number, const QString& description) {
    m_connectDeadline.stop();
    m_parts.log.writeLog(SocketComponent::errorLogEntry(upstreamName, description, number));
    // The client hears why instead of waiting for a greeting that never comes.
    if (m_client)
        m_client->write(unreachableReply);
    if (m_upstream) {
        m_upstream->disconnect(this);
        m_upstream->abort();
    }
    finish();
}

void RelaySession::afterUpstreamClosed() {
    Q_EMIT upstreamEnded();
    finish();
}

void RelaySession::finish() {
    if (std::exchange(m_finished, true))
        return;
    m_closeGrace.stop();
    m_connectDeadline.stop();
    // Both connections hand over what is queued for them, then close.
    if (m_client)
        m_client->disconnect(this);
    if (m_upstream)
        m_upstream->disconnect(this);
    m_client.reset();
    m_upstream.reset();
    Q_EMIT finished();
}

} // namespace postwarden
