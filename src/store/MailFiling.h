#pragma once

#include "store/CreateDB.h"
#include "store/VerdictReason.h"
#include "store/VerdictReasons.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace postwarden {

class ProgramDirectory;
class RemovedFiles;
class Setup;

// Files spool files as message records of the store, and purges the records marked deleted.
class MailFiling final {
  public:
    using MessageTable = postwarden::MessageTable;

    // The steps of filing at which the store can fail; tests make each of them fail in turn.
    enum class FilingStep { OpenDatabase, StoreRecord, MoveFile, RemoveRecord };

    // One message to file: what its record holds and where its spool file is; once tried, how it
    // went.
    struct Filing {
        MessageTable target = MessageTable::PendingEmail;
        QString fromAddress;
        QString fromAlias;
        QString topic;
        QString timeDate;
        QString size;
        // The spool file; once filed, the stored file, which the record's URI names.
        QString path;
        // Kept with the record when not empty; it must outlive the filing.
        const VerdictReason* reason = nullptr;
        bool filed = false;
        // Why it was not filed ("the record could not be stored."), and what the store's engine
        // said of it when the failure was the engine's.
        QString failure;
        QString failureReason;
    };

    MailFiling(CreateDB& store, const ProgramDirectory& dir, Setup& setup);
    ~MailFiling();
    MailFiling(const MailFiling&) = delete;
    MailFiling& operator=(const MailFiling&) = delete;

    // Files a spool file as a record of `target` and moves the file from the spool folder into
    // the program directory under the same name (or a free one beside it). On success
    // `spoolPath` becomes the stored file's path, which the record's URI names, and ValidEmail
    // and RejectedEmail count one message of `size` bytes. On failure the file stays in the
    // spool folder, so that the next start files it again, and the log says why. A reason that is
    // not empty is kept with the record (VerdictReasons); a message is filed even when its
    // reason cannot be kept.
    bool fileMessage(MessageTable target, const QString& fromAddress, const QString& fromAlias,
                     const QString& topic, const QString& timeDate, const QString& size, QString& spoolPath,
                     const VerdictReason& reason = {});
    // Files several messages as fileMessage files one, in their order, with one transaction for
    // all of their records: one lock of the store and one write of its journal. The records are
    // committed before any file moves, so a stop at any point leaves each message in the spool
    // folder (filed again at the next start) or filed. Each filing says how it went; one that
    // cannot be stored leaves the others to be filed.
    void fileMessages(std::span<Filing> filings);
    // Why the last fileMessage failed ("the record could not be stored."); empty after a success.
    const QString& lastFailure() const { return m_lastFailure; }
    // What the store's engine said of the last failure ("database or disk is full"); empty after
    // a success, and when the failure was not the engine's.
    const QString& lastFailureReason() const { return m_lastFailureReason; }
    // The path a spool file is stored under: the spool step removed, renamed when a file is
    // already there. Empty for a path that is not a file of the spool folder.
    QString storedPathFor(const QString& spoolPath) const;
    // Moves a spool file to storedPathFor and returns that path; empty when it did not move.
    QString stripIncoming(const QString& spoolPath);
    // Removes the records marked deleted, with their files, and the records whose file is gone,
    // from ValidEmail, RejectedEmail and PendingEmail. Never stops on a bad row. Deletes files
    // only inside the program directory.
    // Its cost follows what changed, not the size of the store: marked records are found through
    // an index, and only the records of files known to have gone are checked. Every record is
    // checked when that cannot be known: at the first purge after the store opens, after
    // another connection (the database window) changed the file, after a filing failed half
    // way, and when the watch on the folders missed something.
    void purgeDeleted();
    // How many records the last purge looked at, for the benchmark and the tests.
    qint64 lastPurgeExamined() const { return m_purgeExamined; }

    // Lets tests fail filing at a chosen step: a probe that answers false makes that step fail.
    void setFilingProbe(std::function<bool(FilingStep)> probe) { m_probe = std::move(probe); }

  private:
    bool probe(FilingStep step) const { return !m_probe || m_probe(step); }
    bool isOwnMessageFile(const QString& uri) const;
    // The table of a record with these fields (as stored: FromAddress, FromAlias, Topic,
    // TimeDate, Size, URI) stored by a filing cut short before its file moved.
    std::optional<MessageTable> filedAlready(std::span<const CreateDB::Value> fields);
    // A filing's end once the file is in place: the path and the counters.
    void filed(Filing& filing, MessageTable target, double size, const QString& stored);
    // storedPathFor, passing over the names in `claimed` as if their files were there.
    QString storedPathFor(const QString& spoolPath, const QSet<QString>& claimed) const;
    void purgeTable(MessageTable table, bool fullCheck, const QSet<QString>& removed);

    CreateDB& m_store;
    const ProgramDirectory& m_dir;
    Setup& m_setup;
    // The spool folder, clean, and with the separator that starts its files' names.
    const QString m_spoolFolder;
    const QString m_spoolPrefix;
    VerdictReasons m_reasons;
    // The statements of every filing, by target table for the record.
    CreateDB::Statement m_filedAlready;
    CreateDB::Statement m_insert[3];
    std::function<bool(FilingStep)> m_probe;
    // The purge's knowledge of what changed since it last checked every record.
    std::unique_ptr<RemovedFiles> m_removedFiles;
    bool m_fullCheckDue = true;
    int m_checkedOpenCount = -1;
    qint64 m_dataVersion = -1;
    // Records whose file the folder watch cannot vouch for; checked at every purge.
    QHash<MessageTable, QSet<qint64>> m_unwatched;
    qint64 m_purgeExamined = 0;
    QString m_lastFailure;
    QString m_lastFailureReason;
};

} // namespace postwarden
