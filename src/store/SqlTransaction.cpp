#include "store/SqlTransaction.h"

#include <QSqlError>

namespace postwarden {

SqlTransaction::SqlTransaction(const QSqlDatabase& db) : m_db(db) {
    m_active = m_db.isOpen() && m_db.transaction();
    if (!m_active)
        m_error = m_db.isOpen() ? m_db.lastError().text() : QStringLiteral("The store is not open.");
}

SqlTransaction::~SqlTransaction() {
    rollback();
}

bool SqlTransaction::commit() {
    if (!m_active)
        return false;
    if (m_db.commit()) {
        m_active = false;
        return true;
    }
    // A refused commit (a full disk, a busy file) may leave the transaction open in the engine.
    m_error = m_db.lastError().text();
    rollback();
    return false;
}

void SqlTransaction::rollback() {
    if (!m_active)
        return;
    m_active = false;
    if (!m_db.rollback() && m_error.isEmpty())
        m_error = m_db.lastError().text();
}

} // namespace postwarden
