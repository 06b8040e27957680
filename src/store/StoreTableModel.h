#pragma once

#include <QSqlTableModel>

namespace postwarden {

// One table of the store as the database window shows and edits it, in the table's own order.
// The engine refuses a bad value typed into the grid as it refuses it from anywhere else.
class StoreTableModel final : public QSqlTableModel {
    Q_OBJECT
  public:
    StoreTableModel(const QSqlDatabase& db, const QString& table, QObject* parent = nullptr);

    // Selects every row at once, so that no read stays open on the file.
    bool selectAll();

  protected:
    QString orderByClause() const override;

  private:
    QString m_orderBy;
};

} // namespace postwarden
