#pragma once

#include "store/MessageTable.h"
#include "store/StoreNotice.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace postwarden {

class Clock;
class LogFile;
class ProgramDirectory;
class Setup;
class SqliteStatement;
class StoreTableModel;

// The mail store: Postwarden.mdb in the program directory (SQLite), the filing of spool files
// as message records, the purge, and the sender and subject lists.
//
// Every operation runs its own statements and finishes them before it returns, so that each
// change is committed at once and seen by the next operation and by the database window, which
// reads through a connection of its own. The message and edit cursors share one connection.
class CreateDB final {
  public:
    using MessageTable = postwarden::MessageTable;

    // One row of ValidEmail, RejectedEmail or PendingEmail. `rowId` tells rows apart: the
    // tables have no key of their own.
    struct MessageRecord {
        qint64 rowId = 0;
        QString FromAddress;
        QString FromAlias;
        QString Topic;
        QString TimeDate;
        double Size = 0;
        QString URI;
        bool Delete = false;
    };

    // The steps of filing at which the store can fail; tests make each of them fail in turn.
    enum class FilingStep { OpenDatabase, StoreRecord, MoveFile, RemoveRecord };

    struct Parts {
        const ProgramDirectory& dir;
        LogFile& log;
        Setup& setup;
        const Clock& clock;
        // Told when the store could not be opened or was set aside; may be empty.
        StoreNotices notify = {};
    };

    explicit CreateDB(Parts parts);
    ~CreateDB();
    CreateDB(const CreateDB&) = delete;
    CreateDB& operator=(const CreateDB&) = delete;

    static QString tableName(MessageTable table);
    QString databasePath() const;

    // Creates the file with its tables when it is missing, then opens it. A file that is damaged
    // (it fails SQLite's quick check) or is not a Postwarden store is renamed beside itself with
    // the date and time in its name, and a new store is created; the log says so and the user is
    // told. A file that cannot be opened or set aside is left as it is and reported (once until
    // it opens again); every operation then fails without touching it.
    bool openDatabase();
    // Creates the nine tables in the open database; false when one could not be created.
    bool createTables();
    // Adds Topics to a file that lacks it.
    bool createTopicsTable();

    // The message cursor: "Select * from" the table (WhiteList ordered by Memo, EmailAddress),
    // with rowid as the first column. Nothing when the store cannot be opened or the name is not
    // one of the nine tables. Finish the query before the operation returns.
    std::optional<QSqlQuery> openTable(const QString& table);
    // The edit cursor: "Select * from" the table, rowid first.
    std::optional<QSqlQuery> openEditTable(const QString& table);
    // A connection of the database window's own (the window cursor), opened on the same file.
    // Read every row it selects, so that no read stays open and holds back the file's journal.
    QSqlDatabase windowDatabase();
    // The window cursor on a table, every row selected: WhiteList by Memo, EmailAddress;
    // RejectedEmail by the text of TimeDate; the others in the order added. Creates the file
    // when it is missing and Topics when the file lacks it. Nothing for an unknown table or a
    // store that cannot be opened.
    std::unique_ptr<StoreTableModel> showTable(const QString& table);

    // Files a spool file as a record of `target` and moves the file from the spool folder into
    // the program directory under the same name (or a free one beside it). On success
    // `spoolPath` becomes the stored file's path, which the record's URI names, and ValidEmail
    // and RejectedEmail count one message of `size` bytes. On failure the file stays in the
    // spool folder, so that the next start files it again, and the log says why.
    bool fileMessage(MessageTable target, const QString& fromAddress, const QString& fromAlias,
                     const QString& topic, const QString& timeDate, const QString& size, QString& spoolPath);
    // The path a spool file is stored under: the spool step removed, renamed when a file is
    // already there. Empty for a path that is not a file of the spool folder.
    QString storedPathFor(const QString& spoolPath) const;
    // Moves a spool file to storedPathFor and returns that path; empty when it did not move.
    QString stripIncoming(const QString& spoolPath);
    // Removes the records marked deleted, with their files, and the records whose file is gone,
    // from ValidEmail, RejectedEmail and PendingEmail. Never stops on a bad row. Deletes files
    // only inside the program directory.
    void purgeDeleted();

    // The rows of a message table, in the order they were added.
    QList<MessageRecord> messageRecords(MessageTable table);
    // Message n of ValidEmail, counting from 1 in the order added; a number of 1 or less
    // selects the first. Nothing when there is no such record.
    std::optional<MessageRecord> selectRecord(int n);
    // Sets Delete on message n of ValidEmail; the record and its file stay until the purge.
    bool markDeleted(int n);
    // Sets Delete on the ValidEmail row; false when the row is gone.
    bool markDeletedRow(qint64 rowId);

    // Whether the whole address is listed, in any letter case.
    bool isWhiteListed(const QString& address);
    // Whether a listed fragment occurs anywhere in the address, in any letter case.
    bool isBlackListed(const QString& address);
    // Whether a listed fragment occurs anywhere in the subject, in any letter case.
    bool isTopicListed(const QString& subject);
    // The list tests of one message, read in one statement.
    struct ListMatches {
        bool senderTrusted = false;     // isWhiteListed(fromAddress)
        bool returnPathTrusted = false; // isWhiteListed(returnPath)
        bool senderBlocked = false;     // isBlackListed(fromAddress)
        bool subjectTrusted = false;    // isTopicListed(subject)
    };
    ListMatches listMatches(const QString& fromAddress, const QString& returnPath, const QString& subject);
    // Adds the address (the part in angle brackets when there is one, without surrounding
    // blanks) with the memo, unless it is listed already in any letter case. An address that is
    // empty after cleaning is not stored. False only when the store failed.
    bool addToWhiteList(const QString& address, const QString& memo);
    bool addToBlackList(const QString& address, const QString& memo);
    // The address as the lists store it.
    static QString cleanListAddress(const QString& address);

    // Holds the file for this connection alone while a poll files its queue, so that the file's
    // locks are taken once for the whole queue rather than several times for every message.
    // Only a file no other connection has open is held, and the database window's connection
    // lets it go when it opens. The file is let go when the last token returned is dropped.
    std::shared_ptr<void> holdForFiling();
    // Whether the file is held now.
    bool isHeld() const { return m_held; }

    // Lets tests fail filing at a chosen step: a probe that answers false makes that step fail.
    void setFilingProbe(std::function<bool(FilingStep)> probe) { m_probe = std::move(probe); }

  private:
    bool ensureOpen();
    bool hasTable(const QString& table);
    bool ensureTopics();
    bool openConnection(QSqlDatabase& db, const QString& name);
    void reportUnusable(const QString& reason);
    // Why the open file is not a usable store of ours; empty when it is.
    QString storeProblem();
    // Renames the store and its journal files aside; the new name, or empty when it failed.
    QString setAside();
    bool probe(FilingStep step) const { return !m_probe || m_probe(step); }
    std::optional<QSqlQuery> select(const QString& table, const QString& order);
    std::optional<QSqlQuery> run(const QString& statement, const QVariantList& values);
    // Runs one of the statements every message uses, on the open store (the caller has made
    // sure of it). It is parsed once and kept prepared while the connection stays open; `read`
    // sees its result, which is finished before this returns.
    bool runPrepared(const QString& statement, const QVariantList& values,
                     const std::function<void(SqliteStatement&)>& read = {});
    void dropPrepared();
    bool addToList(const QString& table, const QString& address, const QString& memo);
    bool containsFragment(const QString& table, const QString& field, const QString& value);
    bool isOwnMessageFile(const QString& uri) const;
    void purgeTable(MessageTable table);
    void logFailure(const QString& what, const QString& error);
    bool takeHold();
    void letGo();
    void leaveExclusiveMode();

    Parts m_parts;
    QString m_connection;
    QString m_windowConnection;
    QSqlDatabase m_db;
    QHash<QString, std::shared_ptr<SqliteStatement>> m_prepared;
    // Whether Topics is known to be in the open file, so that it is looked for once.
    bool m_hasTopics = false;
    bool m_reported = false;
    std::function<bool(FilingStep)> m_probe;
    // The tokens of holdForFiling still alive; they may outlive the store.
    struct Holds {
        CreateDB* store = nullptr;
        int count = 0;
    };
    std::shared_ptr<Holds> m_holds;
    bool m_held = false;
};

} // namespace postwarden
