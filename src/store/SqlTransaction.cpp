#include "store/SqlTransaction.h"

#include <QSqlError>
#include <QSqlQuery>

namespace postwarden {

SqlTransaction::SqlTransaction(const QSqlDatabase& db, Mode mode) : m_db(db) {
    if (!m_db.isOpen()) {
        m_error = QStringLiteral("The store is not open.");
        return;
    }
    m_active = exec(mode == Mode::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

SqlTransaction::~SqlTransaction() {
    rollback();
}

bool SqlTransaction::exec(const QString& statement) {
    QSqlQuery query(m_db);
    const bool done = query.exec(statement);
    if (!done)
        m_error = query.lastError().text();
    query.finish();
    return done;
}

bool SqlTransaction::commit() {
    if (!m_active)
        return false;
    if (exec(QStringLiteral("COMMIT"))) {
        m_active = false;
        return true;
    }
    // A refused commit (a full disk, a busy file) may leave the transaction open in the engine.
    rollback();
    return false;
}

void SqlTransaction::rollback() {
    if (!m_active)
        return;
    m_active = false;
    // The first failure is the one worth telling.
    const QString first = m_error;
    exec(QStringLiteral("ROLLBACK"));
    if (!first.isEmpty())
        m_error = first;
}

} // namespace postwarden
