#pragma once

#include "store/MessageTable.h"
#include "store/SqliteStatement.h"
#include "store/StoreNotice.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct sqlite3;

namespace postwarden {

class Clock;
class LogFile;
class ProgramDirectory;
class Setup;
class StoreTableModel;

// The mail store: Postwarden.mdb in the program directory (SQLite): its connection, its tables,
// and the rows of the message tables. MailFiling files spool files into it and purges it;
// SenderLists keeps the sender and subject lists in it.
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

    struct Parts {
        const ProgramDirectory& dir;
        LogFile& log;
        Setup& setup;
        const Clock& clock;
        // Told when the store could not be opened or was set aside; may be empty.
        StoreNotices notify = {};
        // Told when the store opens again after it was reported; may be empty.
        std::function<void()> usableAgain = {};
    };

    explicit CreateDB(Parts parts);
    ~CreateDB();
    CreateDB(const CreateDB&) = delete;
    CreateDB& operator=(const CreateDB&) = delete;

    static QString tableName(MessageTable table);
    QString databasePath() const;

    // Creates the file with its tables when it is missing, then opens it. A file that is damaged
    // (SQLite reads it and its quick check fails) or is not a Postwarden store is renamed beside
    // itself with the date and time in its name, and a new store is created; the log says so and
    // the user is told. A file that cannot be read now (a disk error, a full disk, a locked file)
    // is never taken for damaged: it is left as it is, reported once until it opens again, and
    // tried again at the next use. Every operation fails meanwhile without touching it.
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
    // The window cursor on a table, its first rows read and the rest as the grid asks for
    // them (canFetchMore/fetchMore): WhiteList by Memo, EmailAddress;
    // RejectedEmail by the text of TimeDate; the others in the order added. Creates the file
    // when it is missing and Topics when the file lacks it. Nothing for an unknown table or a
    // store that cannot be opened.
    std::unique_ptr<StoreTableModel> showTable(const QString& table);

    // The rows of a message table, in the order they were added.
    QList<MessageRecord> messageRecords(MessageTable table);
    // Message n of ValidEmail, counting from 1 in the order added; a number of 1 or less
    // selects the first. Nothing when there is no such record.
    std::optional<MessageRecord> selectRecord(int n);
    // Sets Delete on message n of ValidEmail; the record and its file stay until the purge.
    bool markDeleted(int n);
    // Sets Delete on the ValidEmail row; false when the row is gone.
    bool markDeletedRow(qint64 rowId);

    // The statements the store's classes (MailFiling, SenderLists) run on the open connection.
    // Creates the file anew when it was deleted while the program runs.
    bool ensureOpen();
    // Adds Topics to a file made before the subject list existed; false when it could not.
    bool ensureTopics();
    std::optional<QSqlQuery> run(const QString& statement, const QVariantList& values);

    // One of the statements every message uses. The class that runs it names it once and keeps
    // this handle, so that a run finds its compiled statement without a look-up by its text.
    class Statement final {
      public:
        Statement() = default;

      private:
        friend class CreateDB;
        explicit Statement(int index) : m_index(index) {}
        int m_index = -1;
    };
    // The handle of a statement, the same for the same text.
    Statement keptStatement(const QString& sql);
    using Value = SqliteStatement::Value;
    // Runs a kept statement on the open store (the caller has made sure of it). It is compiled
    // at its first run and kept while the connection stays open; `read` sees its result, which is
    // finished before this returns. A refusal is logged with the statement.
    bool runPrepared(Statement statement, std::span<const Value> values,
                     const std::function<void(SqliteStatement&)>& read = {});
    bool runPrepared(Statement statement, std::initializer_list<Value> values,
                     const std::function<void(SqliteStatement&)>& read = {}) {
        return runPrepared(statement, std::span(values.begin(), values.size()), read);
    }
    // The steps of a transaction on the store's own connection (SqlTransaction), run as kept
    // statements; a refusal leaves its word in lastError, and a refused BEGIN is logged.
    enum class TransactionStep { Begin, BeginImmediate, Commit, Rollback };
    bool runTransactionStep(TransactionStep step);
    QSqlDatabase& database() { return m_db; }
    // A transaction is open on the connection: false again once the engine undid one on its own
    // (a full disk, an I/O error).
    bool inTransaction() const;
    // SQLite's count of the file's changes by other connections (such as the database
    // window's); -1 when it cannot be read.
    qint64 dataVersion();
    // How many times the file was opened; a reopened file may have changed in any way.
    int openCount() const { return m_openCount; }
    void logFailure(const QString& what, const QString& error);
    // What the engine said at the last statement or opening that failed: "database or disk is
    // full", "disk I/O error", "database is locked"...
    QString lastError() const { return m_lastError; }
    // QtSql binds a null QString as NULL; the store keeps empty text as empty text.
    static QVariant textValue(const QString& text);

  private:
    bool hasTable(const QString& table);
    bool openConnection(QSqlDatabase& db, const QString& name);
    void reportUnusable(const QString& reason);
    void reportUnavailable(const QString& reason);
    struct Problem {
        QString text;
        // The file was read and is damaged or not a store of ours; otherwise it could not be
        // read now (a disk error, a full disk, a locked file) and is left for the next use.
        bool damage = false;
    };
    // Why the open file is not a usable store of ours; empty text when it is.
    Problem storeProblem();
    // storeProblem, leaving the journal of a file with a problem as it was found.
    Problem checkedStoreProblem();
    sqlite3* engineHandle() const;
    // Renames the store and its journal files aside; the new name, or empty when it failed.
    QString setAside();
    // The indexes the purge finds marked records and the records of a file with.
    void createPurgeIndexes();
    std::optional<QSqlQuery> select(const QString& table, const QString& order);
    bool runKept(Statement statement, std::span<const Value> values,
                 const std::function<void(SqliteStatement&)>& read, bool logRefusal);
    void dropPrepared();

    Parts m_parts;
    QString m_connection;
    QString m_windowConnection;
    // The store's path as the system takes it, for the check of every use.
    QByteArray m_systemPath;
    QSqlDatabase m_db;
    // The kept statements' texts, and those compiled on the open connection (by the same index).
    QStringList m_keptTexts;
    std::vector<std::unique_ptr<SqliteStatement>> m_kept;
    Statement m_hasTableStatement;
    Statement m_transactionSteps[4];
    // Whether Topics is known to be in the open file, so that it is looked for once.
    bool m_hasTopics = false;
    bool m_reported = false;
    QString m_lastError;
    int m_openCount = 0;
};

} // namespace postwarden
