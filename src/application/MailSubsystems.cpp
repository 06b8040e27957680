#include "application/MailSubsystems.h"

#include "application/BaseModel.h"
#include "application/SignInNotice.h"
#include "application/UpstreamPoll.h"
#include "application/UserNotices.h"
#include "platform/CaresResolver.h"
#include "platform/Clock.h"
#include "platform/DesktopOpener.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/modUpstream.h"
#include "settings/AccessTokens.h"
#include "settings/AppConfig.h"
#include "settings/Setup.h"

namespace postwarden {

namespace {
// Where no desktop is wired in: the sign-in cannot open a browser.
class NoBrowser final : public DesktopOpener {
  public:
    bool open(const QString&) override { return false; }
};
} // namespace

MailSubsystems::MailSubsystems(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_notices(parts.boxes),
      m_noBrowser(parts.opener ? nullptr : std::make_unique<NoBrowser>()),
      m_tokens(std::make_unique<AccessTokens>(AccessTokens::Parts{
          parts.dir, parts.log, parts.setup, parts.clock, parts.opener ? *parts.opener : *m_noBrowser})),
      m_signInNotice(std::make_unique<SignInNotice>(*m_tokens, parts.boxes)),
      m_monitor(std::make_unique<MonitorModel>()),
      m_upstream(std::make_unique<modUpstream>(
          modUpstream::Parts{m_parts.dir, m_parts.log, m_parts.setup, m_parts.clock, *m_monitor})),
      m_poll(std::make_unique<UpstreamPoll>(
          UpstreamPoll::Parts{*m_upstream, m_parts.boxes, m_parts.polling, &m_notices})),
      m_store({parts.dir, parts.log, parts.setup, parts.clock, m_notices.forStore(),
               m_notices.workedFor(OnceNotices::Work::Store)}),
      m_filing(m_store, parts.dir, parts.setup), m_lists(m_store), m_storeMailbox(m_store, m_filing, m_lists),
      m_relayLogin(parts.setup.config, m_tokens.get()),
      m_downstream({parts.setup.config, parts.log, m_storeMailbox, m_storeMailbox, &m_relayLogin}),
      m_ownResolver(parts.resolver ? nullptr : std::make_unique<CaresResolver>()),
      m_resolver(parts.resolver ? parts.resolver : m_ownResolver.get()), m_words(parts.dir),
      m_dnsbl({parts.setup, *m_resolver, m_panes, UserNotices::forFiltering(parts.boxes), &parts.log}),
      m_tokenCounts(parts.dir.file(TokenCounts::fileName())),
      m_filter({parts.setup, parts.log, parts.clock, m_lists, m_panes, m_dnsbl, m_words, &m_tokenCounts}),
      m_queue({parts.dir, m_filter, m_filing, parts.setup, m_dnsbl, m_panes, parts.boxes, &m_notices}) {
    // The DNS look-ups of a long queue once blocked the program; a local POP3 listener that
    // closed meanwhile is started again after each message. A connected one is left alone.
    connect(&m_queue, &FilingQueue::messageDone, this, [this](const MessageContext& message, bool filed) {
        if (m_newPending && filed && message.verdict == Verdict::Pending)
            ++*m_newPending;
        if (isDownstreamClosed())
            startDownstreamListen();
    });
    m_upstream->setAccessTokens(*m_tokens);
    // A settings record without a POP3 server cannot be worked with.
    connect(m_poll.get(), &UpstreamPoll::endProgram, this, &MailSubsystems::endProgramRequested);

    // The local servers' traffic goes to the monitor's downstream pane.
    MonitorModel* monitor = m_monitor.get();
    connect(&m_downstream, &modDownstream::clientCommand, monitor,
            [monitor](const QByteArray& text) { monitor->appendClientCommand(QString::fromLatin1(text)); });
    connect(&m_downstream, &modDownstream::serverLine, monitor,
            [monitor](const QByteArray& text) { monitor->appendServerLine(QString::fromLatin1(text)); });
    connect(&m_downstream, &modDownstream::relayText, monitor,
            [monitor](const QByteArray& text) { monitor->appendRelayText(QString::fromLatin1(text)); });
    // A refused certificate of the SMTP server is told once per run, not at every message sent.
    connect(&m_downstream.relay(), &SmtpRelay::certificateRefused, this, [this](const QString& reason) {
        if (std::exchange(m_relayRefusalTold, true))
            return;
        m_parts.boxes.tell(QStringLiteral("The secure connection to the SMTP server was refused:\n") +
                               reason +
                               QStringLiteral("\n\nNothing was sent to the server. Mail cannot be sent until "
                                              "its certificate can be verified."),
                           {}, MessageBoxes::Icon::Critical);
    });
}

MailSubsystems::~MailSubsystems() = default;

void MailSubsystems::openDatabase() {
    m_store.openDatabase();
    BaseModel::openCounts(m_tokenCounts, m_parts.log);
}

QCoro::Task<> MailSubsystems::pollUpstream() {
    UpstreamPoll::Result poll = co_await m_poll->pollUpstream();
    CheckReport report{poll.check, poll.checkDetail, m_parts.clock.now(), 0};
    // Spool files an earlier queue could not file are tried again at every poll.
    if (poll.fileNow && (poll.fetched || m_queue.hasWaiting())) {
        openCounts();
        m_newPending = &report.newPending;
        co_await m_queue.fileRetrieved(std::move(poll.spooled), std::move(poll.peerAddress));
        m_newPending = nullptr;
    }
    if (poll.checked)
        Q_EMIT checkDone(report);
}

bool MailSubsystems::isUpstreamClosed() const {
    return m_upstream->isClosed();
}

void MailSubsystems::openCounts() {
    // The store opens at the first start only; the counts are wanted by every filing.
    if (!m_tokenCounts.isOpen())
        BaseModel::openCounts(m_tokenCounts, m_parts.log);
}

QCoro::Task<> MailSubsystems::fileLeftovers() {
    openCounts();
    co_await m_queue.fileLeftovers();
}

void MailSubsystems::startDownstreamListen() {
    m_downstream.startDownstreamListen();
    tellListenFailures();
}

QString MailSubsystems::listenFailureText(const QString& port, const QString& what, const QString& reason) {
    const bool pop3 = what == QStringLiteral("POP3");
    return QStringLiteral("The local %1 server cannot listen on port %2:\n%3\n\n"
                          "Only a program given the right to may listen on a port below 1024. "
                          "Choose a free port of 1024 or above (for example %4) as the %1 "
                          "\"Downstream Port\" in Configure, page \"Upstream (ISP)\", and set the same "
                          "port as the %5 server's port in your email program.")
        .arg(what, port, reason, pop3 ? QStringLiteral("1110") : QStringLiteral("1025"),
             pop3 ? QStringLiteral("incoming (POP3)") : QStringLiteral("outgoing (SMTP)"));
}

void MailSubsystems::tellListenFailures() {
    const AppConfig& config = m_parts.setup.config;
    const auto tell = [this](const QString& port, const QString& what, const QString& reason) {
        // One box per port and run; a port chosen anew is told again if it fails too.
        if (std::exchange(m_portsTold[what], port) == port)
            return;
        m_parts.boxes.tell(listenFailureText(port, what, reason), {}, MessageBoxes::Icon::Warning);
    };
    LocalPop3Server& pop3 = m_downstream.pop3();
    if (!pop3.isListening())
        tell(config.pop3LocalPort, QStringLiteral("POP3"), pop3.lastErrorDescription());
    SmtpRelay& relay = m_downstream.relay();
    if (relay.relayIdle() && relay.isDownstreamClosed())
        tell(config.smtpLocalPort, QStringLiteral("SMTP"), relay.lastErrorDescription());
}

bool MailSubsystems::isDownstreamClosed() const {
    return m_downstream.isDownstreamClosed();
}

void MailSubsystems::setRelayIdle(bool idle) {
    m_downstream.setRelayIdle(idle);
}

void MailSubsystems::closeSockets() {
    // The retrieval and the queue under way end at their next step, so that nothing is left
    // waiting when the program ends; what was spooled is filed at the next start.
    m_queue.stop();
    m_upstream->endSession();
    m_downstream.closeSockets();
}

} // namespace postwarden
