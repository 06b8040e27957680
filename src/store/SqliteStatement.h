#pragma once

#include <QString>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace postwarden {

// One statement of the mail store, compiled once on SQLite's own interface and kept for the
// life of its connection. The statements every message runs go this way: binding values and
// reading a row through it costs a fraction of what a generic query costs.
class SqliteStatement final {
  public:
    // Compiles the statement on the open connection; isValid tells whether the engine took it.
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return m_statement != nullptr; }
    // The engine's last message on this connection.
    QString error() const;

    // Binds the values in order and runs the statement to its first row, or to its end when it
    // has none; false when the engine refused. Text goes in as UTF-8, whole numbers and truth
    // values as integers, a null value as NULL.
    bool run(const QVariantList& values);
    // Whether the last run stopped at a row, and that row's columns.
    bool hasRow() const { return m_hasRow; }
    qint64 integer(int column) const;
    // The rowid of the last row the connection inserted.
    qint64 lastInsertRowId() const;
    // Ends the run, so that no read stays open and holds back the journal's checkpoints.
    void finish();

  private:
    bool bind(int index, const QVariant& value);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_hasRow = false;
    // Why the last run failed, when it was not the engine that refused it.
    QString m_problem;
};

} // namespace postwarden
