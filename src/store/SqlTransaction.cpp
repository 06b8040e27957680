/*
 * Runs a transaction as a guard object, over either a plain Qt connection or the store's kept
 * statements; a set m_store selects the second route. A constructor that cannot begin leaves the
 * guard inactive with the error text, and commit and rollback then do nothing. The destructor
 * calls rollback, which acts only while the transaction is active.
 */
#include "store/SqlTransaction.h"

#include "store/CreateDB.h"

#include <QSqlError>
#include <QSqlQuery>

namespace postwarden {

SqlTransaction::SqlTransaction(const QSqlDatabase& db, Mode mode) : m_db(db) {
    if (!m_db.isOpen()) {
        m_error = QStringLiteral("The store is not open.");
        return;
    }
    if (mode == Mode::Immediate) {
        // QSqlDatabase::transaction() takes no mode, so the immediate form is sent as SQL.
        m_active = exec(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        m_active = m_db.transaction();
        if (!m_active)
            m_error = m_db.lastError().text();
    }
}

SqlTransaction::SqlTransaction(CreateDB& store, Mode mode) : m_db(store.database()), m_store(&store) {
    if (!m_db.isOpen()) {
        m_error = QStringLiteral("The store is not open.");
        return;
    }
    m_active = step(mode == Mode::Immediate ? CreateDB::TransactionStep::BeginImmediate
                                            : CreateDB::TransactionStep::Begin);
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

bool SqlTransaction::step(CreateDB::TransactionStep step) {
    const bool done = m_store->runTransactionStep(step);
    if (!done)
        m_error = m_store->lastError();
    return done;
}

bool SqlTransaction::commit() {
    if (!m_active)
        return false;
    if (m_store ? step(CreateDB::TransactionStep::Commit) : m_db.commit()) {
        m_active = false;
        return true;
    }
    // A refused commit (a full disk, a busy file) may leave the transaction open in the engine.
    if (!m_store)
        m_error = m_db.lastError().text();
    // m_active must still be true here, or rollback would return without acting.
    rollback();
    return false;
}

void SqlTransaction::rollback() {
    if (!m_active)
        return;
    // Cleared before the engine is asked, so a refused rollback is not tried again by the
    // destructor.
    m_active = false;
    // The first failure is the one worth telling.
    const QString first = m_error;
    if (m_store) {
        step(CreateDB::TransactionStep::Rollback);
    } else if (!m_db.rollback()) {
        m_error = m_db.lastError().text();
    }
    if (!first.isEmpty())
        m_error = first;
}

} // namespace postwarden
