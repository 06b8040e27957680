#pragma once

#include "store/StoreTableModel.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace postwarden {

// The database window's grid: the rows of one table as the window cursor reads them, a screen
// at a time (canFetchMore/fetchMore), and once every row is read an empty line at the end that
// adds a record when a cell of it is filled in. Every edit is written to the table at once; an
// edit the table refuses is undone, so that the grid shows the stored value again, and reported
// through editRefused.
class DatabaseGridModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit DatabaseGridModel(QObject* parent = nullptr);

    // The table the grid shows; nothing while no view is chosen.
    void setSource(StoreTableModel* source);
    StoreTableModel* source() const { return m_source; }

    // Whether the row is the empty line for a new record.
    bool isNewRecordLine(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

  Q_SIGNALS:
    // The table refused the value typed into the field; the grid shows the stored value again.
    void editRefused(const QString& field, const QString& value, const QString& engineText);

  private:
    int sourceRows() const;
    void syncNewRecordLine();

    QPointer<StoreTableModel> m_source;
    QList<QMetaObject::Connection> m_links;
    bool m_line = false;
};

} // namespace postwarden
