#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>
#include <optional>

namespace postwarden {

// Contacts from a vCard file (.vcf) of version 2.1 (quoted-printable values, CHARSET),
// 3.0 (RFC 2426) or 4.0 (RFC 6350): every EMAIL of a card becomes an entry whose memo is the
// card's formatted name (FN), or its structured name (N) when the card has no FN.
class VCardBook final {
  public:
    // The cards' addresses in file order. Nothing when the file holds no card at all.
    // `leftOut`, when given, counts the contacts past ImportText::maxEntries.
    static std::optional<AddressBookEntries> read(const QByteArray& bytes, qsizetype* leftOut = nullptr);
};

} // namespace postwarden
