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

bool SqliteStatement::bind(int index, const QVariant& value) {
    if (value.isNull())
        return sqlite3_bind_null(m_statement, index) == SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return sqlite3_bind_int64(m_statement, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(m_statement, index, value.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(m_statement, index, bytes.constData(),
                                   static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text64(m_statement, index, text.constData(),
                                   static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
    }
    }
}

bool SqliteStatement::run(const QVariantList& values) {
    m_hasRow = false;
    m_problem.clear();
    if (!m_statement)
        return false;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (values.size() != sqlite3_bind_parameter_count(m_statement)) {
        m_problem = QStringLiteral("The statement takes %1 values; %2 were given.")
                        .arg(sqlite3_bind_parameter_count(m_statement))
                        .arg(values.size());
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        if (!bind(i + 1, values.at(i)))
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
    if (m_statement)
        sqlite3_reset(m_statement);
}

} // namespace postwarden
