#include "retrieval/UidlHistory.h"

#include <QFile>
#include <algorithm>
#include <memory>
#include <sqlite3.h>

namespace postwarden {

namespace {
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement);
}

void bindText(sqlite3_stmt* statement, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& bytes) {
    sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}
} // namespace

UidlHistory::UidlHistory(QString path) : m_path(std::move(path)) {}

UidlHistory::~UidlHistory() {
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool UidlHistory::isValid(const QByteArray& uid) {
    return !uid.isEmpty() && uid.size() <= 70 &&
           std::all_of(uid.begin(), uid.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

bool UidlHistory::fail() {
    m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("The database is not open.");
    return false;
}

bool UidlHistory::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    return true;
}

bool UidlHistory::open() {
    if (m_db)
        return true;
    // A history that cannot be made (a full disk) leaves no file behind.
    const bool existed = QFile::exists(m_path);
    const auto forgetNew = [&] {
        if (existed)
            return;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(m_path + QLatin1String(suffix));
    };
    const int opened =
        sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        fail();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        forgetNew();
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    // Write-ahead journal, synced at every commit: one sync per batch, and a record that is
    // committed survives a power cut.
    const bool ready = exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = FULL") &&
                       exec("CREATE TABLE IF NOT EXISTS uidl_history ("
                            " server TEXT NOT NULL, user TEXT NOT NULL, uid BLOB NOT NULL,"
                            " size INTEGER NOT NULL, first_seen INTEGER NOT NULL, spool TEXT,"
                            " PRIMARY KEY (server, user, uid)) WITHOUT ROWID") &&
                       exec("CREATE INDEX IF NOT EXISTS uidl_history_spool ON uidl_history (spool)"
                            " WHERE spool IS NOT NULL");
    if (!ready) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        forgetNew();
    }
    return ready;
}

QHash<QByteArray, UidlHistory::Record> UidlHistory::mailbox(const QString& server, const QString& user) {
    QHash<QByteArray, Record> out;
    if (!m_db)
        return out;
    const Statement select =
        prepare(m_db, "SELECT uid, size, first_seen FROM uidl_history WHERE server = ?1 AND user = ?2");
    if (!select) {
        fail();
        return out;
    }
    bindText(select.get(), 1, server);
    bindText(select.get(), 2, user);
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        const QByteArray uid(static_cast<const char*>(sqlite3_column_blob(select.get(), 0)),
                             sqlite3_column_bytes(select.get(), 0));
        out.insert(uid, Record{sqlite3_column_int64(select.get(), 1), sqlite3_column_int64(select.get(), 2)});
    }
    return out;
}

bool UidlHistory::add(const QString& server, const QString& user, const QList<Entry>& entries) {
    if (!m_db)
        return fail();
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    // A reused id with another size is another message: its record is replaced.
    const Statement insert = prepare(m_db, "INSERT OR REPLACE INTO uidl_history"
                                           " (server, user, uid, size, first_seen, spool)"
                                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    bool ok = insert && exec("UPDATE uidl_history SET spool = NULL WHERE spool IS NOT NULL");
    for (const Entry& entry : entries) {
        if (!ok)
            break;
        sqlite3_reset(insert.get());
        bindText(insert.get(), 1, server);
        bindText(insert.get(), 2, user);
        bindBlob(insert.get(), 3, entry.uid);
        sqlite3_bind_int64(insert.get(), 4, entry.size);
        sqlite3_bind_int64(insert.get(), 5, entry.firstSeen);
        bindText(insert.get(), 6, entry.spoolName);
        ok = sqlite3_step(insert.get()) == SQLITE_DONE;
    }
    if (!ok) {
        fail();
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return exec("COMMIT");
}

bool UidlHistory::prune(const QString& server, const QString& user, const QSet<QByteArray>& listed) {
    if (!m_db)
        return fail();
    QList<QByteArray> gone;
    const QHash<QByteArray, Record> known = mailbox(server, user);
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (!listed.contains(it.key()))
            gone.append(it.key());
    }
    if (gone.isEmpty())
        return true;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const Statement remove =
        prepare(m_db, "DELETE FROM uidl_history WHERE server = ?1 AND user = ?2 AND uid = ?3");
    bool ok = bool(remove);
    for (const QByteArray& uid : gone) {
        if (!ok)
            break;
        sqlite3_reset(remove.get());
        bindText(remove.get(), 1, server);
        bindText(remove.get(), 2, user);
        bindBlob(remove.get(), 3, uid);
        ok = sqlite3_step(remove.get()) == SQLITE_DONE;
    }
    if (!ok) {
        fail();
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return exec("COMMIT");
}

bool UidlHistory::namesSpoolFile(const QString& spoolName) const {
    if (!m_db)
        return false;
    const Statement select =
        prepare(m_db, "SELECT 1 FROM uidl_history WHERE spool = ?1 AND spool IS NOT NULL LIMIT 1");
    if (!select)
        return false;
    bindText(select.get(), 1, spoolName);
    return sqlite3_step(select.get()) == SQLITE_ROW;
}

} // namespace postwarden
