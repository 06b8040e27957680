#pragma once

#include <QString>
#include <QStringList>

namespace postwarden {

// The nine tables of Postwarden.mdb. The engine itself carries the rules on values: text
// compares and sorts without letter case, text fields hold at most 255 characters, and the
// fields that may not hold empty text refuse it, whoever writes the row.
class StoreSchema final {
  public:
    // In the order in which they are created.
    static QStringList tableNames();
    static bool isTable(const QString& name);
    // The statement that creates one table; empty for an unknown name.
    static QString createStatement(const QString& table);
    // The tables a file must hold to be taken for a Postwarden store. Topics may be missing:
    // it is added the first time the subject list is opened.
    static QStringList requiredTables();
};

} // namespace postwarden
