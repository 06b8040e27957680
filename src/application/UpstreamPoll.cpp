#include "application/UpstreamPoll.h"

#include "application/OnceNotices.h"
#include "platform/MessageBoxes.h"
#include "retrieval/modUpstream.h"
#include "settings/AppConfig.h"
#include "settings/PollSchedule.h"

#include <QAbstractSocket>
#include <QPointer>

namespace postwarden {

UpstreamPoll::UpstreamPoll(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts),
      m_ownNotices(parts.notices ? nullptr : std::make_unique<OnceNotices>(parts.boxes)),
      m_notices(parts.notices ? *parts.notices : *m_ownNotices) {
    // The socket layer's own error, shown as it happens; the retrieval runs out by itself.
    connect(&m_parts.upstream, &modUpstream::socketError, this, [this](const QString& description) {
        m_socketError = description;
        const AppConfig& config = m_parts.upstream.config();
        const int error = m_parts.upstream.upstream().lastErrorNumber();
        tellUnreachable(unreachableText(description, config.pop3Server,
                                        AppConfig::portNumber(config.pop3UpstreamPort),
                                        error == static_cast<int>(QAbstractSocket::ConnectionRefusedError)));
    });
    // A refused TLS connection is told once, not at every poll; a later encrypted session re-arms it.
    connect(&m_parts.upstream, &modUpstream::tlsRefused, this, [this](const QString& reason) {
        m_tlsRefusal = reason;
        if (m_tlsRefusalTold)
            return;
        m_tlsRefusalTold = true;
        m_parts.boxes.tell(tlsRefusedText(reason), {}, MessageBoxes::Icon::Critical);
    });
    connect(&m_parts.upstream, &modUpstream::encrypted, this, [this] { m_tlsRefusalTold = false; });
}

UpstreamPoll::~UpstreamPoll() = default;

QCoro::Task<> UpstreamPoll::tellUnreachable(QString text) {
    if (m_unreachableOpen)
        co_return;
    m_unreachableOpen = true;
    const QPointer<UpstreamPoll> self(this);
    co_await m_parts.boxes.ask(text, {}, MessageBoxes::Buttons::Ok, MessageBoxes::Icon::Critical);
    if (self)
        m_unreachableOpen = false;
}

QString UpstreamPoll::unreachableText(const QString& description, const QString& server, quint16 port,
                                      bool refused) {
    QString text = description + QStringLiteral("\n\nPOP3 server: ") + server + QStringLiteral(", port ") +
                   QString::number(port) + QLatin1Char('.');
    if (refused && port == 110)
        text += QStringLiteral("\n\nMany providers accept POP3 only on port 995, with TLS. Set port 995 "
                               "in Tools, Upstream (ISP).");
    return text;
}

QString UpstreamPoll::loginRefusedText(const QString& serverText) {
    return QStringLiteral("The POP3 server refused the login: ") + serverText;
}

QString UpstreamPoll::clearLoginText(const QString& server, quint16 port) {
    return QStringLiteral("Postwarden did not send your user name and password to ") + server +
           QStringLiteral(": the server offers no encryption on port ") + QString::number(port) +
           QStringLiteral(", so they would cross the network in the clear.\n\nMost providers offer POP3 "
                          "with TLS on port 995: set port 995 in Tools, Upstream (ISP). If your server "
                          "really has no encryption, turn on \"Allow unencrypted login\" there.");
}

QString UpstreamPoll::tlsRefusedText(const QString& reason) {
    return QStringLiteral("The secure connection to the POP3 server was refused:\n") + reason +
           QStringLiteral("\n\nNothing was sent to the server. Mail is not fetched until its certificate "
                          "can be verified.");
}

QString UpstreamPoll::leaveRefusedText() {
    return QStringLiteral(
        "Your POP3 server gives its messages no unique ids (UIDL), so Postwarden cannot tell "
        "old mail from new there.\n\n\"Leave mail on the server\" cannot be used with this "
        "server: no mail is fetched until you turn it off in Tools, Upstream (ISP).");
}

QString UpstreamPoll::skippedText(qint64 number, qint64 size) {
    const QString sizeText =
        size >= 0 ? QString::number(size) + QStringLiteral(" bytes") : QStringLiteral("size unknown");
    return QStringLiteral("Message ") + QString::number(number) + QStringLiteral(" on the POP3 server (") +
           sizeText +
           QStringLiteral(") could not be downloaded in 3 polls in a row.\n\nIt is left on the server and "
                          "skipped; the messages after it are fetched.");
}

QString UpstreamPoll::spoolFailedText(const QString& cause) {
    return QStringLiteral("A message could not be saved in the spool folder: ") + cause +
           QStringLiteral("\n\nIt stays on the POP3 server, and the next check for new mail fetches it. "
                          "log.txt says more.");
}

QString UpstreamPoll::warningText(qint64 waiting) {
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

QString UpstreamPoll::noticeText() {
    return QStringLiteral("Postwarden! has temporarily shut itself down\n"
                          "so that you won't keep getting these messages.\n"
                          "To restart just exit the program and rerun it.\n");
}

void UpstreamPoll::classify(const modUpstream::Outcome& outcome, Result& result) const {
    using Ending = modUpstream::Outcome::Ending;
    using Check = CheckReport::Result;
    result.checked = outcome.ending != Ending::Busy && outcome.ending != Ending::NoServer;
    if (!m_tlsRefusal.isEmpty()) {
        result.check = Check::CertificateRefused;
        result.checkDetail = m_tlsRefusal;
    } else if (outcome.loginRefused) {
        result.check = Check::LoginRefused;
    } else if (outcome.clearLoginRefused) {
        result.check = Check::NotEncrypted;
    } else if (outcome.ending == Ending::NotConnected || outcome.ending == Ending::CutShort ||
               outcome.ending == Ending::CannotClose) {
        result.check = Check::Unreachable;
        result.checkDetail = m_socketError;
    }
}

QCoro::Task<UpstreamPoll::Result> UpstreamPoll::pollUpstream() {
    using Ending = modUpstream::Outcome::Ending;
    m_socketError.clear();
    m_tlsRefusal.clear();
    const modUpstream::Outcome outcome = co_await m_parts.upstream.pollUpstream();
    Result result;
    classify(outcome, result);
    result.spooled = outcome.spooled;
    result.peerAddress = outcome.peerAddress;
    switch (outcome.ending) {
    case Ending::CannotClose:
        co_await m_parts.boxes.ask(QStringLiteral("ERROR - Cannot close upstream socket!"), {},
                                   MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
        co_return result;
    case Ending::NoServer:
        co_await m_parts.boxes.ask(
            QStringLiteral("CONFIG.DAT is corrupted, please uninstall then reinstall."), {},
            MessageBoxes::Buttons::Ok, MessageBoxes::Icon::Critical);
        Q_EMIT endProgram();
        co_return result;
    case Ending::NotConnected:
        if (m_socketError.isEmpty()) {
            const AppConfig& config = m_parts.upstream.config();
            tellUnreachable(unreachableText(QStringLiteral("The connection to the POP3 server timed out."),
                                            config.pop3Server, AppConfig::portNumber(config.pop3UpstreamPort),
                                            false));
        }
        co_return result;
    case Ending::Busy:
    case Ending::NotClosedAfterQuit:
        // What was spooled stays in the spool folder for the next queue.
        co_return result;
    case Ending::InOrder:
    case Ending::CutShort:
        break;
    }

    // Told once for the settings as they are.
    if (outcome.firstTelling && outcome.loginRefused)
        m_parts.boxes.tell(loginRefusedText(outcome.loginRefusal), {}, MessageBoxes::Icon::Critical);
    if (outcome.firstTelling && outcome.clearLoginRefused) {
        const AppConfig& config = m_parts.upstream.config();
        m_parts.boxes.tell(clearLoginText(config.pop3Server, AppConfig::portNumber(config.pop3UpstreamPort)),
                           {}, MessageBoxes::Icon::Warning);
    }

    // Told once: the refusal until a session no longer refuses, each skipped message when it is skipped.
    if (outcome.leaveRefused && !m_leaveRefusalTold) {
        m_leaveRefusalTold = true;
        m_parts.boxes.tell(leaveRefusedText(), {}, MessageBoxes::Icon::Warning);
    } else if (outcome.queue) {
        // Mail was fetched: the setting is off, or the server gives ids now.
        m_leaveRefusalTold = false;
    }
    if (!outcome.spoolFailure.isEmpty()) {
        m_notices.tell(OnceNotices::Work::Spool, OnceNotices::causeOf(outcome.spoolFailure),
                       spoolFailedText(outcome.spoolFailure), MessageBoxes::Icon::Critical);
    } else if (outcome.queue) {
        m_notices.worked(OnceNotices::Work::Spool);
    }
    for (const modUpstream::Outcome::Skipped& skipped : outcome.skipped)
        m_parts.boxes.tell(skippedText(skipped.number, skipped.size), {}, MessageBoxes::Icon::Warning);

    if (outcome.exceeded) {
        co_await m_parts.boxes.ask(warningText(outcome.waiting), QStringLiteral("WARNING"),
                                   MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
        co_await m_parts.boxes.ask(noticeText(), QStringLiteral("NOTICE"), MessageBoxes::Buttons::Ok,
                                   MessageBoxes::Icon::None);
        m_parts.polling.pollingSuspended = true;
    }
    // Messages complete on disk are filed even when the session was cut short: the server may
    // still hold them, but a copy on disk is never thrown away.
    result.fileNow = true;
    result.fetched = outcome.queue;
    result.inOrder = outcome.inOrder();
    co_return result;
}

} // namespace postwarden
