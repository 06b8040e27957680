#pragma once

#include <QList>
#include <QString>

namespace postwarden {

// One contact found in an address book: an address for the trusted-sender list and its memo
// (the contact's name, or empty text).
struct AddressBookEntry {
    QString address;
    QString memo;

    friend bool operator==(const AddressBookEntry&, const AddressBookEntry&) = default;
};

using AddressBookEntries = QList<AddressBookEntry>;

} // namespace postwarden
