#include "servers/StoreMailbox.h"

#include "store/CreateDB.h"

namespace postwarden {

QList<DownstreamMailbox::Record> StoreMailbox::validEmail() {
    QList<Record> records;
    const auto rows = m_store.messageRecords(CreateDB::MessageTable::ValidEmail);
    records.reserve(rows.size());
    for (const auto& row : rows)
        records.append({row.rowId, row.Size, row.URI});
    return records;
}

bool StoreMailbox::markDeleted(qint64 id) {
    return m_store.markDeletedRow(id);
}

void StoreMailbox::purgeDeleted() {
    m_store.purgeDeleted();
}

void StoreMailbox::addToWhiteList(const QString& address, const QString& memo) {
    m_store.addToWhiteList(address, memo);
}

} // namespace postwarden
