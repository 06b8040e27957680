#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>
#include <optional>

namespace postwarden {

// The comma-delimited address book export of Outlook Express 5.x: a header line naming the
// columns, then one contact per record. The columns headed "Name" and "E-mail Address" give
// each contact's memo and address.
class CommaDelimitedBook final {
  public:
    // The contacts that have both a name and an address with "@", in file order. Nothing when
    // the header names no "Name" or no "E-mail Address" column: then it is not such an export.
    // `leftOut`, when given, counts the contacts past ImportText::maxEntries.
    static std::optional<AddressBookEntries> read(const QByteArray& bytes, qsizetype* leftOut = nullptr);
};

} // namespace postwarden
