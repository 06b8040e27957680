#include "application/DatabaseGridModel.h"

#include "store/StoreTableModel.h"

#include <QSqlError>
#include <QSqlRecord>

namespace postwarden {

DatabaseGridModel::DatabaseGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void DatabaseGridModel::setSource(StoreTableModel* source) {
    beginResetModel();
    for (const auto& link : std::as_const(m_links))
        disconnect(link);
    m_links.clear();
    m_source = source;
    m_line = false;
    if (m_source) {
        // The source's own changes, row for row; the new-record line always stays below them.
        m_links << connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            beginResetModel();
            m_line = false;
        });
        m_links << connect(m_source, &QAbstractItemModel::modelReset, this, [this] {
            m_line = m_source && !m_source->canFetchMore();
            endResetModel();
        });
        m_links << connect(
            m_source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
        m_links << connect(m_source, &QAbstractItemModel::rowsInserted, this, [this] {
            endInsertRows();
            syncNewRecordLine();
        });
        m_links << connect(
            m_source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { beginRemoveRows({}, first, last); });
        m_links << connect(m_source, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
        m_links << connect(m_source, &QAbstractItemModel::dataChanged, this,
                           [this](const QModelIndex& from, const QModelIndex& to) {
                               Q_EMIT dataChanged(index(from.row(), from.column()),
                                                  index(to.row(), to.column()));
                           });
        m_links << connect(m_source, &QAbstractItemModel::headerDataChanged, this,
                           &QAbstractItemModel::headerDataChanged);
        m_line = !m_source->canFetchMore();
    }
    endResetModel();
}

int DatabaseGridModel::sourceRows() const {
    return m_source ? m_source->rowCount() : 0;
}

void DatabaseGridModel::syncNewRecordLine() {
    const bool wanted = m_source && !m_source->canFetchMore();
    if (wanted == m_line)
        return;
    const int row = sourceRows();
    if (wanted) {
        beginInsertRows({}, row, row);
        m_line = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_line = false;
        endRemoveRows();
    }
}

bool DatabaseGridModel::isNewRecordLine(int row) const {
    return m_line && row == sourceRows();
}

int DatabaseGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return sourceRows() + (m_line ? 1 : 0);
}

int DatabaseGridModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_source)
        return 0;
    return m_source->columnCount();
}

QVariant DatabaseGridModel::data(const QModelIndex& index, int role) const {
    if (!m_source || !index.isValid() || isNewRecordLine(index.row()))
        return {};
    return m_source->data(m_source->index(index.row(), index.column()), role);
}

bool DatabaseGridModel::setData(const QModelIndex& index, const QVariant& typed, int role) {
    if (!m_source || !index.isValid() || role != Qt::EditRole)
        return false;
    // A cell emptied by the user is empty text, never a missing value: the table's rule
    // against empty text must see it.
    const QVariant value = typed.typeId() == QMetaType::QString && typed.toString().isEmpty()
                               ? QVariant(QStringLiteral(""))
                               : typed;
    const QString field = m_source->record().fieldName(index.column());
    if (isNewRecordLine(index.row())) {
        // An empty cell of the new line adds nothing.
        if (typed.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty()))
            return false;
        QSqlRecord record = m_source->record();
        for (int i = 0; i < record.count(); ++i)
            record.setGenerated(i, false);
        record.setValue(index.column(), value);
        record.setGenerated(index.column(), true);
        if (m_source->insertRecord(-1, record))
            return true;
        const QString engine = m_source->lastError().text();
        m_source->revertAll();
        Q_EMIT editRefused(field, value.toString(), engine);
        return false;
    }
    const QModelIndex at = m_source->index(index.row(), index.column());
    if (m_source->data(at, Qt::EditRole) == value)
        return true;
    if (m_source->setData(at, value, role))
        return true;
    const QString engine = m_source->lastError().text();
    m_source->revertAll();
    Q_EMIT editRefused(field, value.toString(), engine);
    return false;
}

QVariant DatabaseGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!m_source)
        return {};
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole)
            return isNewRecordLine(section) ? QVariant(QStringLiteral("*")) : QVariant(section + 1);
        return {};
    }
    return m_source->headerData(section, orientation, role);
}

Qt::ItemFlags DatabaseGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool DatabaseGridModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (!m_source || parent.isValid() || count != 1 || row < 0 || row >= sourceRows())
        return false;
    if (!m_source->removeRow(row)) {
        m_source->revertAll();
        return false;
    }
    // The row is gone from the table; read the view again so that the grid shows it gone.
    return m_source->select();
}

bool DatabaseGridModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && m_source && m_source->canFetchMore();
}

void DatabaseGridModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || !m_source)
        return;
    m_source->fetchMore();
    // A fetch that finds no further row inserts nothing, yet ends the table.
    syncNewRecordLine();
}

} // namespace postwarden
