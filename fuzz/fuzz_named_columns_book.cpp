// The reader of comma-delimited exports with named columns takes any file the user picks: it
// must end, keep to its limits, and hand on only addresses with "@" and one-line memos.

#include "application/ImportText.h"
#include "application/NamedColumnsBook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace postwarden;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<AddressBookEntries> entries = NamedColumnsBook::read(bytes);
    if (!entries)
        return 0;
    if (entries->size() > ImportText::maxEntries)
        std::abort();
    for (const AddressBookEntry& e : *entries) {
        if (!e.address.contains(u'@') || e.address != e.address.trimmed())
            std::abort();
        if (e.memo.contains(u'\r') || e.memo.contains(u'\n'))
            std::abort();
    }
    return 0;
}
