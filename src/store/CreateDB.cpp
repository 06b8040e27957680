#include "store/CreateDB.h"

#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "settings/Setup.h"
#include "store/SqlTransaction.h"
#include "store/SqliteStatement.h"
#include "store/StoreSchema.h"
#include "store/StoreTableModel.h"
#include "store/VerdictReasons.h"
#include "utilities/Blanks.h"
#include "utilities/LogFile.h"
#include "utilities/SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <sqlite3.h>
#include <utility>

namespace postwarden {

namespace {

const QString messageColumns =
    QStringLiteral("rowid, FromAddress, FromAlias, Topic, TimeDate, Size, URI, \"Delete\"");

CreateDB::MessageRecord recordFrom(const QSqlQuery& query) {
    CreateDB::MessageRecord record;
    record.rowId = query.value(0).toLongLong();
    record.FromAddress = query.value(1).toString();
    record.FromAlias = query.value(2).toString();
    record.Topic = query.value(3).toString();
    record.TimeDate = query.value(4).toString();
    record.Size = query.value(5).toDouble();
    record.URI = query.value(6).toString();
    record.Delete = query.value(7).toInt() != 0;
    return record;
}

} // namespace

QVariant CreateDB::textValue(const QString& text) {
    // QtSql binds a null QString as NULL; the store keeps empty text as empty text.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

CreateDB::CreateDB(Parts parts)
    : m_parts(parts), m_connection(QStringLiteral("postwarden-store-%1").arg(quintptr(this), 0, 16)),
      m_windowConnection(QStringLiteral("postwarden-window-%1").arg(quintptr(this), 0, 16)),
      m_systemPath(QFile::encodeName(databasePath())),
      m_hasTableStatement(
          keptStatement(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"))),
      m_transactionSteps{keptStatement(QStringLiteral("BEGIN")),
                         keptStatement(QStringLiteral("BEGIN IMMEDIATE")),
                         keptStatement(QStringLiteral("COMMIT")), keptStatement(QStringLiteral("ROLLBACK"))} {
}

CreateDB::~CreateDB() {
    dropPrepared();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    if (QSqlDatabase::contains(m_windowConnection)) {
        QSqlDatabase::database(m_windowConnection, false).close();
        QSqlDatabase::removeDatabase(m_windowConnection);
    }
}

QString CreateDB::tableName(MessageTable table) {
    switch (table) {
    case MessageTable::ValidEmail:
        return QStringLiteral("ValidEmail");
    case MessageTable::RejectedEmail:
        return QStringLiteral("RejectedEmail");
    case MessageTable::PendingEmail:
        return QStringLiteral("PendingEmail");
    }
    return {};
}

QString CreateDB::databasePath() const {
    return m_parts.dir.file(QStringLiteral("Postwarden.mdb"));
}

void CreateDB::logFailure(const QString& what, const QString& error) {
    m_parts.log.writeLog(what + QStringLiteral("\r\n") + error + QStringLiteral("\r\n"));
}

void CreateDB::reportUnusable(const QString& reason) {
    if (m_reported)
        return;
    m_reported = true;
    logFailure(QStringLiteral("The mail store ") + databasePath() +
                   QStringLiteral(" is not a Postwarden database or is damaged; it was left as it is."),
               reason);
    if (m_parts.notify)
        m_parts.notify({StoreNotice::Kind::Unusable, databasePath(), {}});
}

namespace {

// Only an answer about the file's content counts as damage: SQLITE_CORRUPT or SQLITE_NOTADB.
// A disk I/O error, a full disk, a busy or locked file or a file that cannot be opened says
// nothing about what the file holds.
bool isDamage(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 || code == 26);
}

} // namespace

CreateDB::Problem CreateDB::storeProblem() {
    // Only read the file until it is known to be a store of ours.
    QSqlQuery check(m_db);
    check.setForwardOnly(true);
    const auto failed = [&check]() -> Problem {
        const QSqlError error = check.lastError();
        check.finish();
        return {error.text(), isDamage(error)};
    };
    if (!check.exec(QStringLiteral("PRAGMA quick_check")))
        return failed();
    if (!check.next()) {
        if (check.lastError().isValid())
            return failed();
        return {QStringLiteral("The integrity check gave no answer."), false};
    }
    if (check.value(0).toString() != QLatin1String("ok")) {
        // The check read the whole file and found it wrong.
        const QString found = check.value(0).toString();
        check.finish();
        return {found, true};
    }
    check.finish();
    QStringList present;
    if (!check.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
        return failed();
    while (check.next())
        present << check.value(0).toString();
    if (check.lastError().isValid())
        return failed();
    check.finish();
    for (const QString& table : StoreSchema::requiredTables()) {
        if (!present.contains(table))
            return {QStringLiteral("The table %1 is missing.").arg(table), true};
    }
    return {};
}

CreateDB::Problem CreateDB::checkedStoreProblem() {
    // Closing the last connection would copy the journal into the file and delete it. A file
    // that is set aside, or cannot be read now, keeps its journal as it was found: the journal
    // may hold the newest rows.
    sqlite3* const db = engineHandle();
    if (db)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    Problem found = storeProblem();
    if (db && found.text.isEmpty())
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return found;
}

bool CreateDB::inTransaction() const {
    sqlite3* const db = engineHandle();
    return db && sqlite3_get_autocommit(db) == 0;
}

sqlite3* CreateDB::engineHandle() const {
    // The driver's own connection, on the same SQLite library the driver uses.
    const QVariant handle = m_db.driver() ? m_db.driver()->handle() : QVariant();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
               ? *static_cast<sqlite3* const*>(handle.constData())
               : nullptr;
}

void CreateDB::reportUnavailable(const QString& reason) {
    m_lastError = reason;
    // Logged at every use that fails; the user is told once until it opens again.
    logFailure(
        QStringLiteral("The mail store ") + databasePath() +
            QStringLiteral(" cannot be used now; it was left as it is and is tried again at its next use."),
        reason);
    if (std::exchange(m_reported, true))
        return;
    if (m_parts.notify)
        m_parts.notify({StoreNotice::Kind::Unavailable, databasePath(), {}, reason});
}

QString CreateDB::setAside() {
    const QString path = databasePath();
    const QString stamp = m_parts.clock.now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside;
    for (int n = 0; aside.isEmpty() || QFileInfo::exists(aside); ++n) {
        aside = path + QStringLiteral(".damaged-") + stamp;
        if (n > 0)
            aside += QLatin1Char('-') + QString::number(n);
        if (n > 1000)
            return {};
    }
    // The journal files belong to the file they were written for: they move with it, so that a
    // new store never replays them.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix))
            return {};
    }
    if (!QFile::rename(path, aside))
        return {};
    return aside;
}

bool CreateDB::openConnection(QSqlDatabase& db, const QString& name) {
    db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                      : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(databasePath());
    if (!db.open())
        return false;
    // With the write-ahead journal readers never block the writer, and every statement's change
    // is in the file when it returns, so a crash of the program loses nothing. FULL also has
    // each commit on the disk before it returns, which a power cut or a crash of the system
    // needs: filing moves a message's file to its stored path once its record is committed, and
    // the file system may make that rename durable at once. Were the commit still only in the
    // page cache (NORMAL leaves the flush to the checkpoints), the cut would keep the filed file
    // and lose its record, and the message, already deleted from the server, would never be
    // seen. It costs one sync per commit, and a group of messages is filed in one commit.
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    pragma.finish();
    return true;
}

bool CreateDB::openDatabase() {
    m_lastError.clear();
    const QString path = databasePath();
    const QFileInfo info(path);
    // A file of no bytes holds nothing to keep: it is an interrupted creation.
    const bool create = !info.exists() || (info.isFile() && info.size() == 0);

    dropPrepared();
    m_hasTopics = false;
    if (m_db.isOpen())
        m_db.close();
    if (QSqlDatabase::contains(m_windowConnection))
        QSqlDatabase::database(m_windowConnection, false).close();
    if (!openConnection(m_db, m_connection)) {
        reportUnavailable(m_db.lastError().text());
        return false;
    }

    if (create) {
        if (!createTables()) {
            m_db.close();
            return false;
        }
    } else if (const Problem found = checkedStoreProblem(); !found.text.isEmpty()) {
        m_db.close();
        if (!found.damage) {
            reportUnavailable(found.text);
            return false;
        }
        const QString& problem = found.text;
        const QString aside = setAside();
        if (aside.isEmpty()) {
            reportUnusable(problem);
            return false;
        }
        logFailure(QStringLiteral("The mail store ") + path +
                       QStringLiteral(" is not a Postwarden database or is damaged; it was renamed to ") +
                       aside + QStringLiteral(" and a new store was created."),
                   problem);
        if (m_parts.notify)
            m_parts.notify({StoreNotice::Kind::SetAside, path, aside});
        if (!openConnection(m_db, m_connection)) {
            reportUnavailable(m_db.lastError().text());
            return false;
        }
        if (!createTables()) {
            m_db.close();
            return false;
        }
    }

    QSqlQuery wal(m_db);
    wal.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    wal.finish();
    // The database window shows RejectedEmail by TimeDate; with this index its first screen is
    // read without sorting the whole table first.
    wal.exec(
        QStringLiteral("CREATE INDEX IF NOT EXISTS RejectedEmailByTimeDate ON RejectedEmail (TimeDate)"));
    wal.finish();
    // The sender lists are looked up by whole address, in any letter case: indexes in that
    // collation find an address without reading the list, and keep an import of many addresses
    // from slowing down with every one already added.
    for (const char* list : {"WhiteList", "BlackList"}) {
        wal.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1ByAddress ON %1 (EmailAddress COLLATE NOCASE)")
                     .arg(QLatin1String(list)));
        wal.finish();
    }
    createPurgeIndexes();
    // The reasons of the verdicts, beside the message tables; a store made before them gets them.
    if (!VerdictReasons::createTable(m_db))
        logFailure(QStringLiteral("The table of verdict reasons could not be made."),
                   m_db.lastError().text());
    ++m_openCount;
    if (std::exchange(m_reported, false) && m_parts.usableAgain)
        m_parts.usableAgain();
    return true;
}

bool CreateDB::createTables() {
    if (!m_db.isOpen())
        return false;
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.finish();
    // All nine or none.
    SqlTransaction transaction(m_db);
    if (!transaction.isActive()) {
        logFailure(QStringLiteral("Could not create the tables in ") + databasePath() + QLatin1Char('.'),
                   transaction.error());
        return false;
    }
    for (const QString& table : StoreSchema::tableNames()) {
        if (!query.exec(StoreSchema::createStatement(table))) {
            logFailure(QStringLiteral("Could not create the table ") + table + QStringLiteral(" in ") +
                           databasePath() + QLatin1Char('.'),
                       query.lastError().text());
            query.finish();
            return false;
        }
    }
    if (!transaction.commit()) {
        logFailure(QStringLiteral("Could not create the tables in ") + databasePath() + QLatin1Char('.'),
                   transaction.error());
        return false;
    }
    return true;
}

bool CreateDB::createTopicsTable() {
    if (!ensureOpen())
        return false;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") +
                    StoreSchema::createStatement(QStringLiteral("Topics"))
                        .mid(QStringLiteral("CREATE TABLE ").size()))) {
        logFailure(QStringLiteral("Could not add the table Topics to ") + databasePath() + QLatin1Char('.'),
                   query.lastError().text());
        return false;
    }
    return true;
}

void CreateDB::createPurgeIndexes() {
    // The marked records are few: an index of them alone lets the purge find them without
    // reading the table. The index on URI finds the records of a file that went.
    QSqlQuery query(m_db);
    for (MessageTable target :
         {MessageTable::ValidEmail, MessageTable::RejectedEmail, MessageTable::PendingEmail}) {
        const QString table = tableName(target);
        query.exec(QStringLiteral(
                       "CREATE INDEX IF NOT EXISTS \"%1_marked\" ON %1 (\"Delete\") WHERE \"Delete\" <> 0")
                       .arg(table));
        query.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_uri\" ON %1 (URI)").arg(table));
    }
    query.finish();
}

qint64 CreateDB::dataVersion() {
    QSqlQuery query(m_db);
    const qint64 version =
        query.exec(QStringLiteral("PRAGMA data_version")) && query.next() ? query.value(0).toLongLong() : -1;
    query.finish();
    return version;
}

bool CreateDB::ensureOpen() {
    // The file may have been deleted while the program runs: a new, empty one is created.
    if (m_db.isOpen() && SystemFile::exists(m_systemPath))
        return true;
    return openDatabase();
}

std::optional<QSqlQuery> CreateDB::run(const QString& statement, const QVariantList& values) {
    m_lastError.clear();
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    ok = ok && query.exec();
    if (!ok) {
        m_lastError = query.lastError().text();
        logFailure(QStringLiteral("The mail store refused: ") + statement, m_lastError);
        return std::nullopt;
    }
    return query;
}

CreateDB::Statement CreateDB::keptStatement(const QString& sql) {
    qsizetype index = m_keptTexts.indexOf(sql);
    if (index < 0) {
        index = m_keptTexts.size();
        m_keptTexts.append(sql);
        m_kept.emplace_back();
    }
    return Statement(int(index));
}

bool CreateDB::runPrepared(Statement statement, std::span<const Value> values,
                           const std::function<void(SqliteStatement&)>& read) {
    return runKept(statement, values, read, true);
}

bool CreateDB::runTransactionStep(TransactionStep step) {
    // A refused BEGIN is logged like any other kept statement; a refused COMMIT or ROLLBACK is
    // told by the caller, which knows what was lost.
    const bool begin = step == TransactionStep::Begin || step == TransactionStep::BeginImmediate;
    return runKept(m_transactionSteps[int(step)], {}, {}, begin);
}

bool CreateDB::runKept(Statement statement, std::span<const Value> values,
                       const std::function<void(SqliteStatement&)>& read, bool logRefusal) {
    m_lastError.clear();
    if (!m_db.isOpen() || statement.m_index < 0 || statement.m_index >= int(m_kept.size()))
        return false;
    const QString& text = m_keptTexts.at(statement.m_index);
    std::unique_ptr<SqliteStatement>& kept = m_kept[std::size_t(statement.m_index)];
    const auto refused = [&](const QString& why) {
        m_lastError = why;
        if (logRefusal)
            logFailure(QStringLiteral("The mail store refused: ") + text, m_lastError);
        return false;
    };
    if (!kept) {
        // The driver's own connection, on the same SQLite library the driver uses.
        sqlite3* const db = engineHandle();
        if (!db)
            return refused(QStringLiteral("The database driver is not SQLite's."));
        auto compiled = std::make_unique<SqliteStatement>(db, text);
        if (!compiled->isValid())
            return refused(compiled->error());
        kept = std::move(compiled);
    }
    SqliteStatement& query = *kept;
    if (!query.run(values)) {
        const QString why = query.error();
        query.finish();
        return refused(why);
    }
    if (read)
        read(query);
    // A result left open would keep a read transaction, and hold back the journal's checkpoints.
    query.finish();
    return true;
}

void CreateDB::dropPrepared() {
    // Compiled on the connection that closes; compiled again on the next at their next run.
    for (std::unique_ptr<SqliteStatement>& kept : m_kept)
        kept.reset();
}

bool CreateDB::hasTable(const QString& table) {
    if (!ensureOpen())
        return false;
    bool found = false;
    runPrepared(m_hasTableStatement, {table}, [&](SqliteStatement& query) { found = query.hasRow(); });
    return found;
}

bool CreateDB::ensureTopics() {
    // A file made before the subject list existed gets it the first time the list is opened.
    if (!m_hasTopics)
        m_hasTopics = hasTable(QStringLiteral("Topics")) || createTopicsTable();
    return m_hasTopics;
}

std::optional<QSqlQuery> CreateDB::select(const QString& table, const QString& order) {
    // Table names come from the program, never from a message: only the nine are accepted.
    if (!StoreSchema::isTable(table))
        return std::nullopt;
    if (table == QLatin1String("Topics") && !ensureTopics())
        return std::nullopt;
    return run(QStringLiteral("SELECT rowid, * FROM ") + table + order, {});
}

std::optional<QSqlQuery> CreateDB::openTable(const QString& table) {
    if (table == QLatin1String("WhiteList"))
        return select(table, QStringLiteral(" ORDER BY Memo, EmailAddress, rowid"));
    return select(table, QStringLiteral(" ORDER BY rowid"));
}

std::optional<QSqlQuery> CreateDB::openEditTable(const QString& table) {
    return select(table, QStringLiteral(" ORDER BY rowid"));
}

QSqlDatabase CreateDB::windowDatabase() {
    if (!ensureOpen())
        return {};
    QSqlDatabase db;
    if (QSqlDatabase::contains(m_windowConnection)) {
        db = QSqlDatabase::database(m_windowConnection, false);
        if (db.isOpen())
            return db;
    }
    if (!openConnection(db, m_windowConnection))
        return {};
    return db;
}

std::unique_ptr<StoreTableModel> CreateDB::showTable(const QString& table) {
    if (!StoreSchema::isTable(table) || !ensureOpen())
        return nullptr;
    if (table == QLatin1String("Topics") && !ensureTopics())
        return nullptr;
    QSqlDatabase db = windowDatabase();
    if (!db.isOpen())
        return nullptr;
    auto model = std::make_unique<StoreTableModel>(db, table);
    // Rows are read a screen at a time as the grid scrolls (fetchMore), never all at once.
    if (!model->select()) {
        logFailure(QStringLiteral("Could not show the table ") + table + QLatin1Char('.'),
                   model->lastError().text());
        return nullptr;
    }
    return model;
}

// ---- Records ----

QList<CreateDB::MessageRecord> CreateDB::messageRecords(MessageTable table) {
    QList<MessageRecord> records;
    auto query = run(QStringLiteral("SELECT ") + messageColumns + QStringLiteral(" FROM ") +
                         tableName(table) + QStringLiteral(" ORDER BY rowid"),
                     {});
    if (!query)
        return records;
    while (query->next())
        records.append(recordFrom(*query));
    return records;
}

std::optional<CreateDB::MessageRecord> CreateDB::selectRecord(int n) {
    auto query = run(QStringLiteral("SELECT ") + messageColumns +
                         QStringLiteral(" FROM ValidEmail ORDER BY rowid LIMIT 1 OFFSET ?"),
                     {qMax(n, 1) - 1});
    if (!query || !query->next())
        return std::nullopt;
    return recordFrom(*query);
}

bool CreateDB::markDeleted(int n) {
    const auto record = selectRecord(n);
    if (!record)
        return false;
    return markDeletedRow(record->rowId);
}

bool CreateDB::markDeletedRow(qint64 rowId) {
    auto query = run(QStringLiteral("UPDATE ValidEmail SET \"Delete\" = 1 WHERE rowid = ?"), {rowId});
    return query && query->numRowsAffected() > 0;
}

} // namespace postwarden
