#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <span>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace postwarden {

// One statement of the mail store, compiled once on SQLite's own interface and kept for the
// life of its connection. The statements every message runs go this way: binding values and
// reading a row through it costs a fraction of what a generic query costs.
class SqliteStatement final {
  public:
    // A value for one of the statement's parameters: NULL, a whole number, a real number or
    // text. Text is made UTF-8 once, when the value is made, so that a value bound to several
    // statements is converted once; the statement binds it without copying it again.
    class Value final {
      public:
        Value() = default; // NULL
        Value(qint64 number) : m_kind(Kind::Integer), m_integer(number) {}
        Value(int number) : Value(qint64(number)) {}
        Value(double number) : m_kind(Kind::Real), m_real(number) {}
        // Text; a null QString is empty text, as the store keeps empty text.
        Value(const QString& text) : m_kind(Kind::Text), m_text(text.toUtf8()) {}

      private:
        friend class SqliteStatement;
        enum class Kind { Null, Integer, Real, Text };
        Kind m_kind = Kind::Null;
        qint64 m_integer = 0;
        double m_real = 0;
        QByteArray m_text;
    };

    // Compiles the statement on the open connection; isValid tells whether the engine took it.
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return m_statement != nullptr; }
    // The engine's last message on this connection.
    QString error() const;

    // Binds the values in order and runs the statement to its first row, or to its end when it
    // has none; false when the engine refused. The values are held until finish.
    bool run(std::span<const Value> values);
    bool run(std::initializer_list<Value> values) { return run(std::span(values.begin(), values.size())); }
    // Whether the last run stopped at a row, and that row's columns.
    bool hasRow() const { return m_hasRow; }
    qint64 integer(int column) const;
    // The rowid of the last row the connection inserted.
    qint64 lastInsertRowId() const;
    // Ends the run, so that no read stays open and holds back the journal's checkpoints, and lets
    // go of the values it was given.
    void finish();

  private:
    bool bind(int index, const Value& value);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_hasRow = false;
    // The values of the current run: the engine reads their text in place until finish.
    std::vector<Value> m_bound;
    // Why the last run failed, when it was not the engine that refused it.
    QString m_problem;
};

} // namespace postwarden
