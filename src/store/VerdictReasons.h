#pragma once

#include "store/CreateDB.h"
#include "store/VerdictReason.h"

#include <QSqlDatabase>
#include <QString>
#include <optional>

namespace postwarden {

// The store's table of verdict reasons, Reasons: one row for each filed message, keyed to its
// record by the record's URI (the stored file), which stays the same when a record moves from
// one message table to another. Triggers in the file keep the table to the records whoever
// changes them (the filing, the purge, the database window): a reason goes with the last record
// that names its file, follows a record whose URI is edited, and stays with a record that moves
// to another table (the new row is written before the old one goes).
class VerdictReasons final {
  public:
    static QString tableName() { return QStringLiteral("Reasons"); }

    // Creates the table and its triggers where they are missing; false when the engine refused.
    static bool createTable(QSqlDatabase& db);

    explicit VerdictReasons(CreateDB& store);

    // Keeps the reason of the record whose URI is `uri`, replacing one kept before. A reason
    // the engine refuses leaves nothing of itself: a statement that fails changes nothing.
    bool keep(const CreateDB::Value& uri, const VerdictReason& reason);
    // The reason kept for a record, read through the store's connection or another one (the
    // database window's); nothing when none was kept.
    std::optional<VerdictReason> reasonFor(const QString& uri);
    static std::optional<VerdictReason> reasonFor(const QSqlDatabase& db, const QString& uri);

  private:
    CreateDB& m_store;
    CreateDB::Statement m_keep;
};

} // namespace postwarden
