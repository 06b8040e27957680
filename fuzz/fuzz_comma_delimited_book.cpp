// The comma-delimited address book reader takes any file the user picks: it must end, keep to
// its limits, and hand on only contacts with a name and an address with "@".

#include "application/CommaDelimitedBook.h"
#include "application/ImportText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace postwarden;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<AddressBookEntries> entries = CommaDelimitedBook::read(bytes);
    if (!entries)
        return 0;
    if (entries->size() > ImportText::maxEntries)
        std::abort();
    for (const AddressBookEntry& e : *entries) {
        if (e.memo.isEmpty() || !e.address.contains(u'@'))
            std::abort();
        if (e.address.startsWith(u' ') || e.address.endsWith(u' ') || e.memo.startsWith(u' ') ||
            e.memo.endsWith(u' ') || e.memo.startsWith(u'\r') || e.memo.startsWith(u'\n'))
            std::abort();
    }
    return 0;
}
