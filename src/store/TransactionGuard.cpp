#include "store/TransactionGuard.h"

#include <QSqlQuery>

namespace postwarden {

TransactionGuard::TransactionGuard(QSqlDatabase db) : m_db(std::move(db)) {
    m_open = m_db.isOpen() && exec("BEGIN IMMEDIATE");
}

TransactionGuard::~TransactionGuard() {
    if (m_open)
        exec("ROLLBACK");
}

bool TransactionGuard::commit() {
    if (!m_open)
        return false;
    if (exec("COMMIT")) {
        m_open = false;
        return true;
    }
    exec("ROLLBACK");
    m_open = false;
    return false;
}

bool TransactionGuard::exec(const char* statement) {
    QSqlQuery query(m_db);
    const bool done = query.exec(QLatin1String(statement));
    query.finish();
    return done;
}

} // namespace postwarden
