#include "store/LearnedMessages.h"

#include <QFile>
#include <sqlite3.h>

namespace postwarden {

namespace {
// Finalises a statement when it goes out of scope.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            handle = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void bindName(const QString& name) {
        const QByteArray utf8 = name.toUtf8();
        sqlite3_bind_text(handle, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
};

int kindValue(TokenCounts::Kind kind) {
    return kind == TokenCounts::Kind::Spam ? 1 : 0;
}
} // namespace

LearnedMessages::LearnedMessages(QString path) : m_path(std::move(path)) {}

LearnedMessages::~LearnedMessages() {
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool LearnedMessages::fail() const {
    m_error =
        m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("The learned messages are not open.");
    return false;
}

bool LearnedMessages::open() {
    if (m_db)
        return true;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        fail();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    if (sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS learned_messages (name TEXT PRIMARY KEY NOT NULL"
                     " CHECK (length(name) BETWEEN 1 AND 255), kind INTEGER NOT NULL CHECK (kind IN (0, 1)))"
                     " WITHOUT ROWID",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

std::optional<TokenCounts::Kind> LearnedMessages::learnedAs(const QString& name) const {
    Statement select(m_db, "SELECT kind FROM learned_messages WHERE name = ?1");
    if (!select.handle) {
        fail();
        return std::nullopt;
    }
    select.bindName(name);
    if (sqlite3_step(select.handle) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int(select.handle, 0) == 1 ? TokenCounts::Kind::Spam : TokenCounts::Kind::Good;
}

bool LearnedMessages::remember(const QString& name, TokenCounts::Kind kind) {
    Statement upsert(m_db, "INSERT OR REPLACE INTO learned_messages (name, kind) VALUES (?1, ?2)");
    if (!upsert.handle)
        return fail();
    upsert.bindName(name);
    sqlite3_bind_int(upsert.handle, 2, kindValue(kind));
    return sqlite3_step(upsert.handle) == SQLITE_DONE || fail();
}

bool LearnedMessages::forget(const QString& name) {
    Statement remove(m_db, "DELETE FROM learned_messages WHERE name = ?1");
    if (!remove.handle)
        return fail();
    remove.bindName(name);
    return sqlite3_step(remove.handle) == SQLITE_DONE || fail();
}

} // namespace postwarden
