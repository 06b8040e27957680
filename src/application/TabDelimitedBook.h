#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>

namespace postwarden {

// The tab-delimited address book export of Pegasus Mail: a header line, then one contact per
// line as its name, a tab, its address, and a tab before any further fields.
class TabDelimitedBook final {
  public:
    // The contacts with a name and an address with "@", in file order.
    // `leftOut`, when given, counts the contacts past ImportText::maxEntries.
    static AddressBookEntries read(const QByteArray& bytes, qsizetype* leftOut = nullptr);
};

} // namespace postwarden
