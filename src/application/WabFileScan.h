#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>

namespace postwarden {

// Finds the addresses in a Windows Address Book file. The file keeps its texts as 16-bit
// little-endian characters ending in a zero character, so an address is a run of address
// bytes at every second offset around an "@", framed by zero bytes. The rest of the file's
// structure is not read.
class WabFileScan final {
  public:
    // At most this many different addresses are taken from one file.
    static constexpr int maxAddresses = 5001;

    // The addresses in the order found, each once, with empty memos. `leftOut`, when given,
    // counts the different addresses past maxAddresses.
    static AddressBookEntries read(const QByteArray& bytes, qsizetype* leftOut = nullptr);

    // A byte that may stand in an address: "!" to "z".
    static bool isAddressByte(char c) { return c >= 0x21 && c <= 0x7A; }
};

} // namespace postwarden
