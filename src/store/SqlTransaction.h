#pragma once

#include "store/CreateDB.h"

#include <QSqlDatabase>
#include <QString>

namespace postwarden {

// One transaction on a store connection, ended when the guard goes: rolled back unless it was
// committed. A transaction left open would keep the file's write lock from every other program
// and from the database window.
//
//     SqlTransaction transaction(db);
//     if (!transaction.isActive())
//         return false;            // BEGIN was refused; nothing was done
//     ... statements ...
//     return transaction.commit(); // false: rolled back, nothing was stored
class SqlTransaction final {
  public:
    // Deferred takes the write lock at the first write; Immediate takes it at once (BEGIN
    // IMMEDIATE), so that a busy file is waited for before anything is written.
    enum class Mode { Deferred, Immediate };

    // Begins the transaction; isActive tells whether the engine took it.
    explicit SqlTransaction(const QSqlDatabase& db, Mode mode = Mode::Deferred);
    // The same on the store's own connection, through its kept statements: what filing runs for
    // every message, without compiling BEGIN and COMMIT each time.
    explicit SqlTransaction(CreateDB& store, Mode mode = Mode::Deferred);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // Begun, and neither committed nor rolled back yet.
    bool isActive() const { return m_active; }
    // Stores every change; false when the transaction was not active or the engine refused
    // the commit, and then nothing is stored (it is rolled back).
    bool commit();
    // Undoes every change now; the destructor does it for a transaction not committed.
    void rollback();
    // The engine's word on the last step that failed.
    QString error() const { return m_error; }

  private:
    // One statement on the connection; false, with the engine's word, when it failed.
    bool exec(const QString& statement);
    bool step(CreateDB::TransactionStep step);

    QSqlDatabase m_db;
    CreateDB* m_store = nullptr;
    bool m_active = false;
    QString m_error;
};

} // namespace postwarden
