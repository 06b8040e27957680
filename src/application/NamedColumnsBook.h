#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>
#include <optional>

namespace postwarden {

// The comma-delimited address book export whose header names its columns "First Name",
// "Last Name", "Display Name" and "Primary Email" (as today's mail programs write it). The
// address is the "Primary Email"; the memo is the "Display Name", or the first and last name
// when the display name is empty.
class NamedColumnsBook final {
  public:
    // The contacts with an address holding "@", in file order. Nothing when the header has no
    // "Primary Email" column.
    // `leftOut`, when given, counts the contacts past ImportText::maxEntries.
    static std::optional<AddressBookEntries> read(const QByteArray& bytes, qsizetype* leftOut = nullptr);
};

} // namespace postwarden
