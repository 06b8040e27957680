#include "store/MailFiling.h"

#include "platform/ProgramDirectory.h"
#include "settings/AppStats.h"
#include "settings/Setup.h"
#include "store/RemovedFiles.h"
#include "store/SqlTransaction.h"
#include "store/SqliteStatement.h"
#include "store/VerdictReasons.h"
#include "utilities/SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace postwarden {

namespace {

// Header values longer than a text field holds are cut: refusing them would leave the message
// in the spool folder, failing again at every start.
CreateDB::Value fieldText(const QString& text) {
    return text.size() > 255 ? CreateDB::Value(text.left(255)) : CreateDB::Value(text);
}

QString insertStatement(MessageTable table) {
    return QStringLiteral("INSERT INTO ") + CreateDB::tableName(table) +
           QStringLiteral(" (FromAddress, FromAlias, Topic, TimeDate, Size, URI) VALUES (?, ?, ?, ?, ?, ?)");
}

// Only a record whose file is missing can name the stored path, which was chosen free of files.
// The message may have been judged otherwise then (what was learned has changed since): every
// message table is looked in, in one statement.
QString filedAlreadyStatement() {
    QStringList parts;
    for (const MessageTable table :
         {MessageTable::ValidEmail, MessageTable::RejectedEmail, MessageTable::PendingEmail})
        parts << QStringLiteral("SELECT %1 FROM %2 WHERE URI = ?6 AND FromAddress IS ?1 AND FromAlias IS ?2 "
                                "AND Topic IS ?3 AND TimeDate IS ?4 AND Size IS ?5")
                     .arg(int(table))
                     .arg(CreateDB::tableName(table));
    return parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" LIMIT 1");
}

} // namespace

MailFiling::MailFiling(CreateDB& store, const ProgramDirectory& dir, Setup& setup)
    : m_store(store), m_dir(dir), m_setup(setup), m_spoolFolder(QDir::cleanPath(dir.spoolFolder())),
      m_spoolPrefix(m_spoolFolder + QLatin1Char('/')), m_reasons(store),
      m_filedAlready(store.keptStatement(filedAlreadyStatement())),
      m_insert{store.keptStatement(insertStatement(MessageTable::ValidEmail)),
               store.keptStatement(insertStatement(MessageTable::RejectedEmail)),
               store.keptStatement(insertStatement(MessageTable::PendingEmail))} {}

MailFiling::~MailFiling() = default;

QString MailFiling::storedPathFor(const QString& spoolPath) const {
    return storedPathFor(spoolPath, {});
}

QString MailFiling::storedPathFor(const QString& spoolPath, const QSet<QString>& claimed) const {
    // Only a file directly in our own spool folder is filed; anything else is misuse. The paths
    // the queue gives name the spool folder as it is kept here: those are known at a glance.
    QString name;
    if (spoolPath.startsWith(m_spoolPrefix) &&
        spoolPath.indexOf(QLatin1Char('/'), m_spoolPrefix.size()) < 0) {
        name = spoolPath.mid(m_spoolPrefix.size());
    } else {
        const QFileInfo spool(spoolPath);
        if (QDir::cleanPath(spool.absolutePath()) == m_spoolFolder)
            name = spool.fileName();
    }
    if (name.isEmpty())
        return {};
    const auto free = [&](const QString& path) {
        return !claimed.contains(path) && !SystemFile::nameTaken(path);
    };
    QString candidate = m_dir.file(name);
    if (free(candidate))
        return candidate;
    // A file already there keeps its name; the newcomer takes a free one beside it.
    const QFileInfo spool(name);
    const QString base = spool.completeBaseName();
    const QString suffix = spool.suffix().isEmpty() ? QString() : QLatin1Char('.') + spool.suffix();
    for (int i = 1; i < 1000; ++i) {
        candidate = m_dir.file(QStringLiteral("%1_%2%3").arg(base).arg(i).arg(suffix));
        if (free(candidate))
            return candidate;
    }
    return {};
}

QString MailFiling::stripIncoming(const QString& spoolPath) {
    const QString target = storedPathFor(spoolPath);
    if (target.isEmpty() || !SystemFile::moveWithoutReplacing(spoolPath, target))
        return {};
    return target;
}

bool MailFiling::fileMessage(MessageTable target, const QString& fromAddress, const QString& fromAlias,
                             const QString& topic, const QString& timeDate, const QString& size,
                             QString& spoolPath, const VerdictReason& reason) {
    Filing filing;
    filing.target = target;
    filing.fromAddress = fromAddress;
    filing.fromAlias = fromAlias;
    filing.topic = topic;
    filing.timeDate = timeDate;
    filing.size = size;
    filing.path = spoolPath;
    filing.reason = &reason;
    fileMessages(std::span(&filing, 1));
    m_lastFailure = filing.failure;
    m_lastFailureReason = filing.failureReason;
    if (filing.filed)
        spoolPath = filing.path;
    return filing.filed;
}

void MailFiling::fileMessages(std::span<Filing> filings) {
    if (filings.empty())
        return;
    // What each filing needs on its way: the stored path and the record's values, and how far
    // it got.
    struct Step {
        QString stored;
        std::vector<CreateDB::Value> fields;
        double bytes = 0;
        std::optional<MessageTable> earlier;
        qint64 rowId = 0;
        bool inserted = false;
    };
    std::vector<Step> steps(filings.size());
    const auto fail = [&](Filing& filing, const QString& why, const QString& detail,
                          const QString& engine = {}) {
        // A record may be left without its file; the next purge looks at every record.
        m_fullCheckDue = true;
        filing.filed = false;
        filing.failure = why;
        filing.failureReason = engine;
        m_store.logFailure(QStringLiteral("Could not file ") + filing.path + QStringLiteral(" in ") +
                               CreateDB::tableName(filing.target) + QStringLiteral(": ") + why,
                           detail);
    };
    // The filings still on their way.
    std::vector<std::size_t> going;
    going.reserve(filings.size());

    const bool open = probe(FilingStep::OpenDatabase) && m_store.ensureOpen();
    QSet<QString> claimed;
    for (std::size_t i = 0; i < filings.size(); ++i) {
        Filing& filing = filings[i];
        Step& step = steps[i];
        if (!open) {
            fail(filing, QStringLiteral("the mail store cannot be opened."),
                 QStringLiteral("It stays in the spool folder."), m_store.lastError());
            continue;
        }
        // A name another filing of these takes is not free, though its file has not moved yet.
        step.stored = storedPathFor(filing.path, claimed);
        if (step.stored.isEmpty() || !SystemFile::isRegularFile(filing.path)) {
            fail(filing,
                 QStringLiteral("it is not a file of the spool folder, or no free name is left for it."),
                 QStringLiteral("Nothing was moved."));
            continue;
        }
        claimed.insert(step.stored);
        step.bytes = AppStats::leadingNumber(filing.size);
        step.fields = {fieldText(filing.fromAddress),
                       fieldText(filing.fromAlias),
                       fieldText(filing.topic),
                       fieldText(filing.timeDate),
                       step.bytes,
                       step.stored};
        going.push_back(i);
    }
    if (going.empty())
        return;

    // The records are stored before the files move. Whatever happens after, each message is in
    // the spool folder and is filed again at the next start, or it is filed. A filing that ended
    // between the two (the program stopped) left a record naming this very file, with these
    // fields, whose file never arrived: that filing is finished by moving the file, not done
    // again. A record whose file never arrived otherwise is removed by the next purge.
    //
    // The looks for earlier filings, the records and their reasons are one transaction: one
    // lock of the file, one write of the journal. It takes the write lock at once, so that a
    // store busy with another program's write is waited for before anything is read.
    {
        SqlTransaction transaction(m_store, SqlTransaction::Mode::Immediate);
        QString engineError;
        // What the engine said when it undid the whole transaction (a full disk): nothing of the
        // group is stored then, and no record after it is tried.
        QString undoneBy;
        const auto noteUndone = [&] {
            if (undoneBy.isEmpty() && transaction.isActive() && !m_store.inTransaction()) {
                undoneBy = m_store.lastError();
                if (undoneBy.isEmpty())
                    undoneBy = QStringLiteral("the store undid the transaction");
            }
            return !undoneBy.isEmpty();
        };
        for (const std::size_t i : going) {
            Filing& filing = filings[i];
            Step& step = steps[i];
            // Without the transaction the store is still read: an earlier filing is finished all
            // the same.
            step.earlier = filedAlready(step.fields);
            if (step.earlier)
                continue;
            if (noteUndone()) {
                fail(filing, QStringLiteral("the record could not be stored."),
                     QStringLiteral("It stays in the spool folder."), undoneBy);
                continue;
            }
            step.inserted =
                transaction.isActive() && probe(FilingStep::StoreRecord) &&
                m_store.runPrepared(m_insert[int(filing.target)], step.fields,
                                    [&](SqliteStatement& query) { step.rowId = query.lastInsertRowId(); });
            if (!step.inserted) {
                engineError = transaction.isActive() ? m_store.lastError() : transaction.error();
                fail(filing, QStringLiteral("the record could not be stored."),
                     QStringLiteral("It stays in the spool folder."), engineError);
            } else if (filing.reason && !filing.reason->isEmpty() &&
                       !m_reasons.keep(step.fields[5], *filing.reason)) {
                // Kept before the file moves, under the record's URI: should the record be
                // removed below, its reason goes with it. A reason the engine refuses leaves
                // nothing of itself (a statement that fails is undone alone) and the message is
                // filed without it, unless the engine undid the whole transaction with it.
                if (!noteUndone())
                    m_store.logFailure(QStringLiteral("The reason for filing ") + filing.path +
                                           QStringLiteral(" in ") + CreateDB::tableName(filing.target) +
                                           QStringLiteral(" could not be kept."),
                                       QStringLiteral("The message is filed without it."));
            }
            // A failure the engine answers by undoing the whole transaction leaves nothing of the
            // records before it either: those fail below, with the engine's own words.
            noteUndone();
        }
        const bool anyInserted =
            std::any_of(going.begin(), going.end(), [&](std::size_t i) { return steps[i].inserted; });
        if (anyInserted && (!undoneBy.isEmpty() || !transaction.commit())) {
            engineError = undoneBy.isEmpty() ? transaction.error() : undoneBy;
            for (const std::size_t i : going) {
                if (!std::exchange(steps[i].inserted, false))
                    continue;
                fail(filings[i], QStringLiteral("the record could not be stored."),
                     QStringLiteral("It stays in the spool folder."), engineError);
            }
        }
    }

    for (const std::size_t i : going) {
        Filing& filing = filings[i];
        Step& step = steps[i];
        if (step.earlier) {
            if (!probe(FilingStep::MoveFile) || !SystemFile::moveWithoutReplacing(filing.path, step.stored)) {
                fail(filing,
                     QStringLiteral("the file could not be moved to ") + step.stored + QLatin1Char('.'),
                     QStringLiteral("It stays in the spool folder; its record goes at the next purge."));
                continue;
            }
            filed(filing, *step.earlier, step.bytes, step.stored);
            continue;
        }
        if (!step.inserted)
            continue;
        if (!probe(FilingStep::MoveFile) || !SystemFile::moveWithoutReplacing(filing.path, step.stored)) {
            bool removed = false;
            if (probe(FilingStep::RemoveRecord)) {
                auto remove =
                    m_store.run(QStringLiteral("DELETE FROM ") + CreateDB::tableName(filing.target) +
                                    QStringLiteral(" WHERE rowid = ?"),
                                {step.rowId});
                removed = remove.has_value();
            }
            fail(filing, QStringLiteral("the file could not be moved to ") + step.stored + QLatin1Char('.'),
                 removed
                     ? QStringLiteral("It stays in the spool folder; its record was removed.")
                     : QStringLiteral("It stays in the spool folder; its record goes at the next purge."));
            continue;
        }
        filed(filing, filing.target, step.bytes, step.stored);
    }
}

std::optional<MailFiling::MessageTable> MailFiling::filedAlready(std::span<const CreateDB::Value> fields) {
    std::optional<MessageTable> found;
    m_store.runPrepared(m_filedAlready, fields, [&](SqliteStatement& query) {
        if (query.hasRow())
            found = MessageTable(query.integer(0));
    });
    return found;
}

void MailFiling::filed(Filing& filing, MessageTable target, double size, const QString& stored) {
    filing.path = stored;
    filing.filed = true;
    filing.failure.clear();
    filing.failureReason.clear();
    if (target == MessageTable::ValidEmail)
        m_setup.countGoodMessage(size);
    else if (target == MessageTable::RejectedEmail)
        m_setup.countSpamMessage(size);
}

bool MailFiling::isOwnMessageFile(const QString& uri) const {
    // The grid lets the user edit URI: only message files directly in the program directory are
    // ever deleted, never the program's own files.
    if (!QDir::isAbsolutePath(uri) || QDir::cleanPath(uri) != uri)
        return false;
    const QFileInfo info(uri);
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(m_dir.path()))
        return false;
    const QString name = info.fileName().toLower();
    if (!name.endsWith(QLatin1String(".txt")))
        return false;
    static const QStringList ownFiles = {QStringLiteral("log.txt"), QStringLiteral("single.txt"),
                                         QStringLiteral("near.txt")};
    return !ownFiles.contains(name);
}

void MailFiling::purgeTable(MessageTable target, bool fullCheck, const QSet<QString>& removed) {
    const QString table = CreateDB::tableName(target);
    QList<CreateDB::MessageRecord> rows;
    QSet<qint64> seen;
    const auto collect = [&](QSqlQuery& query) {
        while (query.next()) {
            CreateDB::MessageRecord row;
            row.rowId = query.value(0).toLongLong();
            if (seen.contains(row.rowId))
                continue;
            seen.insert(row.rowId);
            row.URI = query.value(1).toString();
            row.Delete = query.value(2).toInt() != 0;
            rows.append(row);
        }
        query.finish();
    };
    QSet<qint64>& unwatched = m_unwatched[target];
    if (fullCheck) {
        auto query = m_store.openTable(table);
        if (!query)
            return;
        unwatched.clear();
        while (query->next()) {
            CreateDB::MessageRecord row;
            row.rowId = query->value(0).toLongLong();
            row.URI = query->value(QStringLiteral("URI")).toString();
            row.Delete = query->value(QStringLiteral("Delete")).toInt() != 0;
            // A file in a folder that cannot be watched, or named in a form the watch does not
            // report, is checked at every purge.
            const qsizetype slash = row.URI.lastIndexOf(QLatin1Char('/'));
            const QString folder = slash > 0 ? row.URI.left(slash) : QString();
            if (folder.isEmpty() || !QDir::isAbsolutePath(row.URI) || !m_removedFiles->watch(folder) ||
                QDir::cleanPath(row.URI) != row.URI)
                unwatched.insert(row.rowId);
            rows.append(row);
        }
    } else {
        if (!m_store.ensureOpen())
            return;
        QSqlQuery query(m_store.database());
        query.setForwardOnly(true);
        if (query.exec(
                QStringLiteral("SELECT rowid, URI, \"Delete\" FROM %1 WHERE \"Delete\" <> 0").arg(table)))
            collect(query);
        for (const QString& path : removed) {
            query.prepare(QStringLiteral("SELECT rowid, URI, \"Delete\" FROM %1 WHERE URI = ?").arg(table));
            query.addBindValue(path);
            if (query.exec())
                collect(query);
        }
        for (const qint64 rowId : std::as_const(unwatched)) {
            query.prepare(QStringLiteral("SELECT rowid, URI, \"Delete\" FROM %1 WHERE rowid = ?").arg(table));
            query.addBindValue(rowId);
            if (query.exec())
                collect(query);
        }
    }
    m_purgeExamined += rows.size();

    // One commit for the table. A crash before it leaves rows whose files are gone, which the
    // next purge removes (it checks every record after the store opens).
    SqlTransaction transaction(m_store.database());
    if (!transaction.isActive()) {
        m_store.logFailure(QStringLiteral("Purge: the removals from ") + table +
                               QStringLiteral(" could not begin."),
                           transaction.error());
        m_fullCheckDue = true;
        return;
    }
    for (const CreateDB::MessageRecord& row : rows) {
        const QFileInfo file(row.URI);
        const bool exists = !row.URI.isEmpty() && file.exists();
        if (row.Delete) {
            if (exists) {
                if (!isOwnMessageFile(row.URI)) {
                    m_store.logFailure(QStringLiteral("Purge: kept ") + row.URI,
                                       QStringLiteral("It is not a message file of the program directory."));
                } else if (!QFile::remove(row.URI)) {
                    m_store.logFailure(QStringLiteral("Purge: could not delete ") + row.URI,
                                       QStringLiteral("The record is removed all the same."));
                }
            }
        } else if (exists) {
            continue;
        }
        unwatched.remove(row.rowId);
        m_store.run(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE rowid = ?"), {row.rowId});
    }
    if (!transaction.commit()) {
        m_store.logFailure(QStringLiteral("Purge: the removals from ") + table +
                               QStringLiteral(" could not be stored."),
                           transaction.error());
        m_fullCheckDue = true;
    }
}

void MailFiling::purgeDeleted() {
    m_purgeExamined = 0;
    if (!m_store.ensureOpen())
        return;
    if (!m_removedFiles)
        m_removedFiles = std::make_unique<RemovedFiles>();
    const RemovedFiles::Taken taken = m_removedFiles->take();
    const qint64 version = m_store.dataVersion();
    // New records are stored in the program directory: without a watch on it nothing is known.
    const bool programDirectoryWatched = m_removedFiles->watch(QDir::cleanPath(m_dir.path()));
    // A store opened (again) since the last purge may hold anything.
    const bool reopened = std::exchange(m_checkedOpenCount, m_store.openCount()) != m_store.openCount();
    const bool fullCheck = std::exchange(m_fullCheckDue, false) || reopened || taken.fullCheckDue ||
                           version < 0 || version != m_dataVersion || !programDirectoryWatched;
    m_dataVersion = version;
    for (MessageTable table :
         {MessageTable::ValidEmail, MessageTable::RejectedEmail, MessageTable::PendingEmail})
        purgeTable(table, fullCheck, taken.paths);
}

} // namespace postwarden
