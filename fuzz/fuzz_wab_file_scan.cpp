// The address book file scan walks raw bytes back and forth from every "@": it must stay
// inside the file, end, and find only addresses that stand in the file as 16-bit text.

#include "application/WabFileScan.h"

#include <QSet>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace postwarden;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const AddressBookEntries entries = WabFileScan::read(bytes);
    if (entries.size() > WabFileScan::maxAddresses)
        std::abort();
    QSet<QString> seen;
    for (const AddressBookEntry& e : entries) {
        if (!e.memo.isEmpty() || !e.address.contains(u'@') || e.address.startsWith(u'\'') ||
            e.address.endsWith(u'\''))
            std::abort();
        if (seen.contains(e.address))
            std::abort();
        seen.insert(e.address);
        QByteArray wide;
        for (const QChar c : e.address) {
            if (!WabFileScan::isAddressByte(char(c.unicode())) || c.unicode() > 0x7A)
                std::abort();
            wide.append(char(c.unicode())).append('\0');
        }
        if (!bytes.contains(wide))
            std::abort();
    }
    return 0;
}
