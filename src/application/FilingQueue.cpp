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
      m_notices(parts.notices ? *parts.notices : *m_ownNotices) {}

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
        if (QFileInfo::exists(next))
            co_await fileOne(next);
    }
}

QCoro::Task<> FilingQueue::fileOne(QString path) {
    MessageContext message(std::move(path));
    co_await m_parts.chain.filterMessage(message);
    const bool filed = file(message);
    if (filed) {
        m_notices.worked(OnceNotices::Work::Filing);
    } else {
        // A full disk or a locked store is one cause with the spool's and the store's own notices.
        const QString& why = m_parts.filing.lastFailure();
        const QString& engine = m_parts.filing.lastFailureReason();
        QString cause = OnceNotices::causeOf(engine);
        if (engine.isEmpty() || cause == engine)
            cause = why;
        m_notices.tell(OnceNotices::Work::Filing, cause, filingFailedText(why), MessageBoxes::Icon::Critical);
    }
    Q_EMIT messageDone(message, filed);
}

QString FilingQueue::filingFailedText(const QString& cause) {
    return QStringLiteral("A message could not be filed: ") + cause +
           QStringLiteral(
               "\n\nIt stays in the spool folder, and the next check for new mail files it. log.txt "
               "says more.");
}

bool FilingQueue::file(MessageContext& message) {
    MessageTable table = MessageTable::PendingEmail;
    switch (message.verdict) {
    case Verdict::Delete:
        QFile::remove(message.spoolPath);
        return true;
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
    QString path = message.spoolPath;
    // A failure is logged by the store, and the file stays in the spool folder for the next queue.
    if (!m_parts.filing.fileMessage(table, h.FromAddress, h.FromAlias, h.Topic.left(Filter::topicLimit),
                                    h.TimeDate, h.Size, path, message.reason))
        return false;
    message.storedPath = path;
    return true;
}

} // namespace postwarden
