#include "store/StoreTableModel.h"

namespace postwarden {

StoreTableModel::StoreTableModel(const QSqlDatabase& db, const QString& table, QObject* parent)
    : QSqlTableModel(parent, db) {
    setTable(table);
    setEditStrategy(QSqlTableModel::OnFieldChange);
    // Without an order the rows come in the order they were added.
    if (table == QLatin1String("WhiteList"))
        m_orderBy = QStringLiteral("ORDER BY Memo, EmailAddress, rowid");
    else if (table == QLatin1String("RejectedEmail"))
        m_orderBy = QStringLiteral("ORDER BY TimeDate, rowid");
    else
        m_orderBy = QStringLiteral("ORDER BY rowid");
}

QString StoreTableModel::orderByClause() const {
    return m_orderBy;
}

bool StoreTableModel::selectAll() {
    if (!select())
        return false;
    while (canFetchMore())
        fetchMore();
    return true;
}

} // namespace postwarden
