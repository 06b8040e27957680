#include "application/FilingQueue.h"

#include "application/OnceNotices.h"
#include "filtering/DnsblCheck.h"
#include "filtering/Filter.h"
#include "filtering/ResearcherPanes.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"
#include "settings/Setup.h"
#include "store/MailFiling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace postwarden {

FilingQueue::FilingQueue(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts),
      m_ownNotices(parts.notices ? nullptr : std::make_unique<OnceNotices>(parts.boxes)),
      m_notices(parts.notices ? *parts.notices : *m_ownNotices) {
    // A group waits no longer than this for more, also while the next message's look-ups wait.
    m_groupTimer.setSingleShot(true);
    m_groupTimer.setInterval(groupWait);
    connect(&m_groupTimer, &QTimer::timeout, this, &FilingQueue::fileJudged);
}

// What was judged and not filed yet stays in the spool folder, and is filed at the next start.
FilingQueue::~FilingQueue() = default;

QStringList FilingQueue::waitingFiles() const {
    const QDir spool(m_parts.dir.spoolFolder());
    QStringList paths;
    for (const QString& name : spool.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        paths.append(spool.filePath(name));
    return paths;
}

bool FilingQueue::hasWaiting() const {
    return !waitingFiles().isEmpty();
}

QCoro::Task<> FilingQueue::fileRetrieved(QStringList spooled, QString peerAddress) {
    // The chain's DNSBL check need not connect again to learn the server's address.
    m_parts.dnsbl.setRetrievalPeer(peerAddress);
    co_await run(std::move(spooled), true);
    m_parts.dnsbl.setRetrievalPeer({});
    m_parts.panes.showStatus(QStringLiteral("Finished with email queue."));
}

QCoro::Task<> FilingQueue::fileLeftovers() {
    co_await run({}, true);
}

QCoro::Task<> FilingQueue::fileAll(QStringList paths) {
    co_await run(std::move(paths), false);
}

QCoro::Task<> FilingQueue::run(QStringList paths, bool withWaiting) {
    // One queue at a time: a second caller's files are taken up by the queue that runs.
    if (m_running || m_stopped)
        co_return;
    m_running = true;
    m_parts.setup.holdCountedStats();
    const auto release = qScopeGuard([this] {
        m_parts.setup.releaseCountedStats();
        m_running = false;
    });
    // A file the chain leaves in place is tried once per queue, so that the queue always ends.
    QSet<QString> tried;
    for (;;) {
        QString next;
        while (!paths.isEmpty() && next.isEmpty()) {
            QString path = paths.takeFirst();
            if (!tried.contains(path))
                next = std::move(path);
        }
        if (next.isEmpty() && withWaiting) {
            for (const QString& path : waitingFiles()) {
                if (!tried.contains(path)) {
                    next = path;
                    break;
                }
            }
        }
        if (next.isEmpty() || m_stopped)
            break;
        tried.insert(next);
        if (!QFileInfo::exists(next))
            continue;
        MessageContext message(std::move(next));
        co_await m_parts.chain.filterMessage(message);
        // Filing needs the verdict, the headers and the capture, not the file's bytes.
        message.smallContent = QByteArray();
        if (m_judged.empty())
            m_groupTimer.start();
        // Mail the sender lists decided teaches the learned counts once it is filed: its group is
        // filed before the next message is scored, as if each message were filed alone.
        const bool teaches = message.senderDecided;
        m_judged.push_back(std::move(message));
        if (teaches || m_judged.size() >= groupLimit)
            fileJudged();
    }
    fileJudged();
}

void FilingQueue::stop() {
    m_stopped = true;
    fileJudged();
}

void FilingQueue::fileJudged() {
    m_groupTimer.stop();
    if (m_judged.empty())
        return;
    // Taken first: what a message's report sets off cannot add to the group being filed.
    std::vector<MessageContext> judged = std::exchange(m_judged, {});
    // The records of the whole group are one commit, which costs about as much as the record of
    // one message: a queue of many messages is filed several times faster than one by one.
    std::vector<MailFiling::Filing> filings;
    filings.reserve(judged.size());
    for (MessageContext& message : judged) {
        MessageTable table = MessageTable::PendingEmail;
        switch (message.verdict) {
        case Verdict::Delete:
            QFile::remove(message.spoolPath);
            continue;
        case Verdict::Valid:
            table = MessageTable::ValidEmail;
            break;
        case Verdict::Rejected:
            table = MessageTable::RejectedEmail;
            break;
        case Verdict::Pending:
            table = MessageTable::PendingEmail;
            break;
        }
        const MessageHeaders& h = message.headers;
        MailFiling::Filing& filing = filings.emplace_back();
        filing.target = table;
        filing.fromAddress = h.FromAddress;
        filing.fromAlias = h.FromAlias;
        filing.topic = h.Topic.left(Filter::topicLimit);
        filing.timeDate = h.TimeDate;
        filing.size = h.Size;
        filing.path = message.spoolPath;
        filing.reason = &message.reason;
    }
    // A failure is logged by the store, and the file stays in the spool folder for the next queue.
    m_parts.filing.fileMessages(filings);

    auto filing = filings.begin();
    for (MessageContext& message : judged) {
        bool filed = true;
        if (message.verdict != Verdict::Delete) {
            filed = filing->filed;
            if (filed)
                message.storedPath = filing->path;
            else
                tellFilingFailed(*filing);
            ++filing;
        }
        if (filed)
            m_notices.worked(OnceNotices::Work::Filing);
        Q_EMIT messageDone(message, filed);
    }
}

void FilingQueue::tellFilingFailed(const MailFiling::Filing& filing) {
    // A full disk or a locked store is one cause with the spool's and the store's own notices.
    const QString& why = filing.failure;
    const QString& engine = filing.failureReason;
    QString cause = OnceNotices::causeOf(engine);
    if (engine.isEmpty() || cause == engine)
        cause = why;
    m_notices.tell(OnceNotices::Work::Filing, cause, filingFailedText(why), MessageBoxes::Icon::Critical);
}

QString FilingQueue::filingFailedText(const QString& cause) {
    return QStringLiteral("A message could not be filed: ") + cause +
           QStringLiteral(
               "\n\nIt stays in the spool folder, and the next check for new mail files it. log.txt "
               "says more.");
}

} // namespace postwarden
