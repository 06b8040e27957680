#include "servers/StoreMailbox.h"

#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "store/SenderLists.h"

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
    m_filing.purgeDeleted();
}

void StoreMailbox::addToWhiteList(const QString& address, const QString& memo) {
    m_lists.addToWhiteList(address, memo);
}

} // namespace postwarden
