#include "application/WabFileScan.h"

#include <QSet>

namespace postwarden {

AddressBookEntries WabFileScan::read(const QByteArray& bytes, qsizetype* leftOut) {
    const qsizetype size = bytes.size();
    AddressBookEntries entries;
    QSet<QByteArray> seen;
    qsizetype from = 0;
    // The last "@" at an even and at an odd offset whose walk back found no address.
    qsizetype failedWalk[2] = {-1, -1};
    // A character of an address: an address byte with a zero byte after it. A character beyond
    // ASCII ("\u0159", bytes 0x59 0x01) is none: its first byte alone would put a wrong letter
    // ("Y") into the address.
    auto addressChar = [&](qsizetype i) {
        return i + 1 < size && isAddressByte(bytes[i]) && bytes[i + 1] == '\0';
    };
    // Past the limit only a hash of each address is kept, for the count of those left out.
    QSet<size_t> seenPast;
    while (entries.size() < maxAddresses || leftOut) {
        // A zero byte followed by "@": the "@" may be a character of an address.
        const qsizetype pair = bytes.indexOf(QByteArrayView("\0@", 2), from);
        if (pair < 0)
            break;
        const qsizetype at = pair + 1;
        if (!addressChar(at)) {
            from = at;
            continue;
        }

        // Back from the "@" to the zero character before the address. The character just
        // before the "@" must be an address character as well: a zero or control byte there
        // would put it into the address.
        qsizetype back = at - 2;
        if (back < 0 || !addressChar(back)) {
            from = at;
            continue;
        }
        bool failedBefore = false;
        for (;;) {
            // An "@" whose own walk back failed: this walk goes on over the same characters
            // and fails the same way. Knowing it keeps a long run of "@"s from being walked
            // once for every "@" in it.
            if (back == failedWalk[back & 1]) {
                failedBefore = true;
                break;
            }
            back -= 2;
            if (back < 0 || !addressChar(back))
                break;
        }
        if (failedBefore || back < 0 || bytes[back] != '\0') {
            failedWalk[at & 1] = at;
            from = at;
            continue;
        }

        // Forward from the "@" to the zero character after it.
        qsizetype forward = at + 2;
        while (forward < size && addressChar(forward))
            forward += 2;
        if (forward >= size || bytes[forward] != '\0') {
            from = forward + 1;
            continue;
        }

        QByteArray address;
        address.reserve((forward - back) / 2);
        for (qsizetype i = back + 2; i < forward; i += 2)
            address.append(bytes[i]);
        qsizetype first = 0;
        qsizetype end = address.size();
        while (first < end && address[first] == '\'')
            ++first;
        while (end > first && address[end - 1] == '\'')
            --end;
        address = address.sliced(first, end - first);
        if (!address.isEmpty() && !seen.contains(address)) {
            if (entries.size() < maxAddresses) {
                seen.insert(address);
                entries.append({QString::fromLatin1(address), QString()});
            } else if (const size_t hash = qHash(address); !seenPast.contains(hash)) {
                seenPast.insert(hash);
                ++*leftOut;
            }
        }
        from = forward;
    }
    return entries;
}

} // namespace postwarden
