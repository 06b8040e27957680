// The tab-delimited address book reader takes any file the user picks: it must end, keep to
// its limits, and hand on only contacts with a name and an address with "@".

#include "application/ImportText.h"
#include "application/TabDelimitedBook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace postwarden;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const AddressBookEntries entries = TabDelimitedBook::read(bytes);
    if (entries.size() > ImportText::maxEntries)
        std::abort();
    for (const AddressBookEntry& e : entries) {
        if (e.memo.isEmpty() || !e.address.contains(u'@'))
            std::abort();
        for (const QString& s : {e.address, e.memo}) {
            if (s.contains(u'\t') || s.contains(u'\r') || s.contains(u'\n') || s.startsWith(u' ') ||
                s.endsWith(u' '))
                std::abort();
        }
    }
    return 0;
}
