#include "store/SqliteStatement.h"

#include <sqlite3.h>

namespace postwarden {

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql) : m_db(db) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

QString SqliteStatement::error() const {
    return m_problem.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_problem;
}

bool SqliteStatement::bind(int index, const Value& value) {
    switch (value.m_kind) {
    case Value::Kind::Null:
        return sqlite3_bind_null(m_statement, index) == SQLITE_OK;
    case Value::Kind::Integer:
        return sqlite3_bind_int64(m_statement, index, value.m_integer) == SQLITE_OK;
    case Value::Kind::Real:
        return sqlite3_bind_double(m_statement, index, value.m_real) == SQLITE_OK;
    case Value::Kind::Text: {
        // Never a null pointer: the engine would take that for NULL, not empty text. The text
        // is held in m_bound until finish, so the engine need not copy it.
        const char* text = value.m_text.isNull() ? "" : value.m_text.constData();
        return sqlite3_bind_text64(m_statement, index, text, static_cast<sqlite3_uint64>(value.m_text.size()),
                                   SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
    }
    }
    return false;
}

bool SqliteStatement::run(std::span<const Value> values) {
    finish();
    m_problem.clear();
    if (!m_statement)
        return false;
    if (std::ssize(values) != sqlite3_bind_parameter_count(m_statement)) {
        m_problem = QStringLiteral("The statement takes %1 values; %2 were given.")
                        .arg(sqlite3_bind_parameter_count(m_statement))
                        .arg(values.size());
        return false;
    }
    m_bound.assign(values.begin(), values.end());
    for (int i = 0; i < int(m_bound.size()); ++i) {
        if (!bind(i + 1, m_bound[std::size_t(i)]))
            return false;
    }
    const int result = sqlite3_step(m_statement);
    m_hasRow = result == SQLITE_ROW;
    return result == SQLITE_ROW || result == SQLITE_DONE;
}

qint64 SqliteStatement::integer(int column) const {
    return m_hasRow ? sqlite3_column_int64(m_statement, column) : 0;
}

qint64 SqliteStatement::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

void SqliteStatement::finish() {
    m_hasRow = false;
    if (!m_statement)
        return;
    sqlite3_reset(m_statement);
    // The engine keeps no pointer into values that are let go.
    if (!m_bound.empty()) {
        sqlite3_clear_bindings(m_statement);
        m_bound.clear();
    }
}

} // namespace postwarden
