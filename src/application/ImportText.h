#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace postwarden {

// Text of an exported address book. Exports come from many programs and systems: UTF-8 is
// taken when the bytes are valid UTF-8 (with or without a byte order mark), UTF-16 when a
// byte order mark says so, and otherwise one byte is one character (Latin-1).
class ImportText final {
  public:
    // No reader keeps more contacts than this from one file, so that a hostile file cannot
    // fill the memory with entries.
    static constexpr int maxEntries = 50000;

    // Adds the entry while the reader is under maxEntries; past it, counts it in `leftOut` when
    // that is given. False when the reader can stop: it is full and nobody counts.
    static bool keep(AddressBookEntries& entries, AddressBookEntry entry, qsizetype* leftOut);
    // Whether a reader that has `entries` goes on reading.
    static bool readOn(const AddressBookEntries& entries, const qsizetype* leftOut) {
        return entries.size() < maxEntries || leftOut;
    }

    static QString decode(QByteArrayView bytes);
    // The bytes as UTF-8 when a UTF-16 byte order mark says they are UTF-16; otherwise the
    // same bytes without a UTF-8 byte order mark.
    static QByteArray withoutByteOrderMark(const QByteArray& bytes);
    // Decodes in the named character set; Latin-1 and UTF-8 rules as decode() when the name is
    // empty or unknown.
    static QString decode(QByteArrayView bytes, const QByteArray& charset);
};

} // namespace postwarden
