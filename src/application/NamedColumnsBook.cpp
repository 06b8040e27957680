#include "application/NamedColumnsBook.h"

#include "application/CsvRecords.h"
#include "application/ImportText.h"

#include <algorithm>

namespace postwarden {

namespace {
// Headers longer than this are not an address book's.
constexpr qsizetype maxHeaderFields = 1000;

QString cell(const QStringList& fields, qsizetype column) {
    return column >= 0 && column < fields.size() ? fields.at(column).trimmed() : QString();
}
} // namespace

std::optional<AddressBookEntries> NamedColumnsBook::read(const QByteArray& bytes, qsizetype* leftOut) {
    const QString text = ImportText::decode(bytes);
    CsvRecords records(text);
    const std::optional<CsvRecords::Record> header = records.next(maxHeaderFields);
    if (!header || !header->complete)
        return std::nullopt;
    auto column = [&](QLatin1String heading) {
        for (qsizetype i = 0; i < header->fields.size(); ++i) {
            if (header->fields.at(i).trimmed().compare(heading, Qt::CaseInsensitive) == 0)
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype first = column(QLatin1String("First Name"));
    const qsizetype last = column(QLatin1String("Last Name"));
    const qsizetype display = column(QLatin1String("Display Name"));
    const qsizetype email = column(QLatin1String("Primary Email"));
    if (email < 0)
        return std::nullopt;
    const qsizetype keep = std::max({first, last, display, email}) + 1;

    AddressBookEntries entries;
    while (ImportText::readOn(entries, leftOut)) {
        const std::optional<CsvRecords::Record> record = records.next(keep);
        if (!record || !record->complete)
            break;
        const QString address = cell(record->fields, email);
        if (address.isEmpty() || !address.contains(u'@'))
            continue;
        QString memo = cell(record->fields, display);
        if (memo.isEmpty())
            memo = (cell(record->fields, first) + u' ' + cell(record->fields, last)).trimmed();
        // A memo is one line.
        memo.replace(u'\r', u' ').replace(u'\n', u' ');
        ImportText::keep(entries, {address, memo}, leftOut);
    }
    return entries;
}

} // namespace postwarden
