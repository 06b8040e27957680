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

namespace postwarden {

namespace {

// Header values longer than a text field holds are cut: refusing them would leave the message
// in the spool folder, failing again at every start.
QVariant fieldText(const QString& text) {
    return CreateDB::textValue(text.left(255));
}

} // namespace

MailFiling::MailFiling(CreateDB& store, const ProgramDirectory& dir, Setup& setup)
    : m_store(store), m_dir(dir), m_setup(setup) {}

MailFiling::~MailFiling() = default;

QString MailFiling::storedPathFor(const QString& spoolPath) const {
    const QFileInfo spool(spoolPath);
    // Only a file directly in our own spool folder is filed; anything else is misuse.
    if (QDir::cleanPath(spool.absolutePath()) != QDir::cleanPath(m_dir.spoolFolder()) ||
        spool.fileName().isEmpty())
        return {};
    const QString name = spool.fileName();
    QString candidate = m_dir.file(name);
    if (!SystemFile::nameTaken(candidate))
        return candidate;
    // A file already there keeps its name; the newcomer takes a free one beside it.
    const QString base = spool.completeBaseName();
    const QString suffix = spool.suffix().isEmpty() ? QString() : QLatin1Char('.') + spool.suffix();
    for (int i = 1; i < 1000; ++i) {
        candidate = m_dir.file(QStringLiteral("%1_%2%3").arg(base).arg(i).arg(suffix));
        if (!SystemFile::nameTaken(candidate))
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
    const QString table = CreateDB::tableName(target);
    const auto fail = [&](const QString& why, const QString& detail, const QString& engine = {}) {
        // A record may be left without its file; the next purge looks at every record.
        m_fullCheckDue = true;
        m_lastFailure = why;
        m_lastFailureReason = engine;
        m_store.logFailure(QStringLiteral("Could not file ") + spoolPath + QStringLiteral(" in ") + table +
                               QStringLiteral(": ") + why,
                           detail);
        return false;
    };

    if (!probe(FilingStep::OpenDatabase) || !m_store.ensureOpen())
        return fail(QStringLiteral("the mail store cannot be opened."),
                    QStringLiteral("It stays in the spool folder."), m_store.lastError());
    const QString stored = storedPathFor(spoolPath);
    if (stored.isEmpty() || !SystemFile::isRegularFile(spoolPath))
        return fail(QStringLiteral("it is not a file of the spool folder, or no free name is left for it."),
                    QStringLiteral("Nothing was moved."));

    // The record is stored before the file moves. Whatever happens after, the message is in the
    // spool folder and is filed again at the next start, or it is filed. A filing that ended
    // between the two (the program stopped) left a record naming this very file, with these
    // fields, whose file never arrived: that filing is finished by moving the file, not done
    // again. A record whose file never arrived otherwise is removed by the next purge.
    const QVariantList fields = {fieldText(fromAddress), fieldText(fromAlias),          fieldText(topic),
                                 fieldText(timeDate),    AppStats::leadingNumber(size), stored};
    if (const std::optional<MessageTable> earlier = filedAlready(fields)) {
        if (!probe(FilingStep::MoveFile) || !SystemFile::moveWithoutReplacing(spoolPath, stored))
            return fail(QStringLiteral("the file could not be moved to ") + stored + QLatin1Char('.'),
                        QStringLiteral("It stays in the spool folder; its record goes at the next purge."));
        return filed(*earlier, size, spoolPath, stored);
    }

    // The record and its reason are one commit, one write of the journal. A reason that cannot
    // be kept is undone alone: the message is filed without it.
    QVariant rowId;
    bool inserted = false;
    QString engineError;
    {
        SqlTransaction transaction(m_store.database());
        inserted =
            transaction.isActive() && probe(FilingStep::StoreRecord) &&
            m_store.runPrepared(QStringLiteral("INSERT INTO ") + table +
                                    QStringLiteral(" (FromAddress, FromAlias, Topic, TimeDate, Size, "
                                                   "URI) VALUES (?, ?, ?, ?, ?, ?)"),
                                fields, [&](SqliteStatement& query) { rowId = query.lastInsertRowId(); });
        // Kept before the file moves, under the record's URI: should the record be removed
        // below, its reason goes with it.
        if (inserted && !reason.isEmpty()) {
            const bool kept = m_store.runPrepared(QStringLiteral("SAVEPOINT reason"), {}) &&
                              VerdictReasons(m_store).keep(stored, reason);
            m_store.runPrepared(
                kept ? QStringLiteral("RELEASE reason") : QStringLiteral("ROLLBACK TO reason"), {});
            if (!kept)
                m_store.logFailure(QStringLiteral("The reason for filing ") + spoolPath +
                                       QStringLiteral(" in ") + table + QStringLiteral(" could not be kept."),
                                   QStringLiteral("The message is filed without it."));
        }
        if (!inserted) {
            engineError = transaction.isActive() ? m_store.lastError() : transaction.error();
        } else if (!transaction.commit()) {
            inserted = false;
            engineError = transaction.error();
        }
    }
    if (!inserted)
        return fail(QStringLiteral("the record could not be stored."),
                    QStringLiteral("It stays in the spool folder."), engineError);

    if (!probe(FilingStep::MoveFile) || !SystemFile::moveWithoutReplacing(spoolPath, stored)) {
        bool removed = false;
        if (probe(FilingStep::RemoveRecord)) {
            auto remove = m_store.run(
                QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE rowid = ?"), {rowId});
            removed = remove.has_value();
        }
        return fail(QStringLiteral("the file could not be moved to ") + stored + QLatin1Char('.'),
                    removed
                        ? QStringLiteral("It stays in the spool folder; its record was removed.")
                        : QStringLiteral("It stays in the spool folder; its record goes at the next purge."));
    }

    return filed(target, size, spoolPath, stored);
}

std::optional<MailFiling::MessageTable> MailFiling::filedAlready(const QVariantList& fields) {
    // Only a record whose file is missing can name the stored path, which was chosen free of
    // files. The message may have been judged otherwise then (what was learned has changed
    // since): every message table is looked in, in one statement.
    static const QString statement = [] {
        QStringList parts;
        for (const MessageTable table :
             {MessageTable::ValidEmail, MessageTable::RejectedEmail, MessageTable::PendingEmail})
            parts << QStringLiteral(
                         "SELECT %1 FROM %2 WHERE URI = ?6 AND FromAddress IS ?1 AND FromAlias IS ?2 "
                         "AND Topic IS ?3 AND TimeDate IS ?4 AND Size IS ?5")
                         .arg(int(table))
                         .arg(CreateDB::tableName(table));
        return parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" LIMIT 1");
    }();
    std::optional<MessageTable> found;
    m_store.runPrepared(statement, fields, [&](SqliteStatement& query) {
        if (query.hasRow())
            found = MessageTable(query.integer(0));
    });
    return found;
}

bool MailFiling::filed(MessageTable target, const QString& size, QString& spoolPath, const QString& stored) {
    spoolPath = stored;
    m_lastFailure.clear();
    m_lastFailureReason.clear();
    if (target == MessageTable::ValidEmail)
        m_setup.countGoodMessage(size);
    else if (target == MessageTable::RejectedEmail)
        m_setup.countSpamMessage(size);
    return true;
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
