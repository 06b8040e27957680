#pragma once

#include <QSqlDatabase>

namespace postwarden {

// One write transaction on a connection: taken at once (BEGIN IMMEDIATE), so that a busy file
// is waited for before anything is written, and rolled back unless committed before the guard
// goes.
class TransactionGuard final {
  public:
    explicit TransactionGuard(QSqlDatabase db);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    bool isOpen() const { return m_open; }
    // False when the transaction could not be committed; it is rolled back then.
    bool commit();

  private:
    bool exec(const char* statement);

    QSqlDatabase m_db;
    bool m_open = false;
};

} // namespace postwarden
