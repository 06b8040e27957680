#include "application/CommaDelimitedBook.h"

#include "application/CsvRecords.h"
#include "application/ImportText.h"
#include "application/TextLineCursor.h"
#include "utilities/Blanks.h"
#include "utilities/TextLines.h"

#include <algorithm>

namespace postwarden {

namespace {

// Without blanks around it, and without the line ends a quoted name may start with (an export
// may put the line end before or after a blank) or end in.
QString cleanName(const QString& cell) {
    auto edge = [](QChar c) { return c == u' ' || c == u'\r' || c == u'\n'; };
    qsizetype from = 0;
    qsizetype to = cell.size();
    while (from < to && edge(cell[from]))
        ++from;
    while (to > from && edge(cell[to - 1]))
        --to;
    return cell.sliced(from, to - from);
}

} // namespace

std::optional<AddressBookEntries> CommaDelimitedBook::read(const QByteArray& bytes, qsizetype* leftOut) {
    const QString text = ImportText::decode(TextLines::readable(bytes));
    TextLineCursor<QStringView> lines(text);
    if (lines.atEnd())
        return std::nullopt;
    const QStringView header = lines.next();

    // The header's cells, split at its commas; the cell after the last comma is not a column
    // heading. A heading named twice counts where it comes last.
    qsizetype nameColumn = 0;
    qsizetype addressColumn = 0;
    qsizetype start = 0;
    for (qsizetype column = 1;; ++column) {
        const qsizetype comma = header.indexOf(u',', start);
        if (comma < 0)
            break;
        const QString cell = Blanks::trim(header.sliced(start, comma - start).toString());
        if (cell == u"Name")
            nameColumn = column;
        else if (cell == u"E-mail Address")
            addressColumn = column;
        start = comma + 1;
    }
    if (nameColumn == 0 || addressColumn == 0)
        return std::nullopt;

    AddressBookEntries entries;
    CsvRecords records(text, lines.position());
    const qsizetype keep = std::max(nameColumn, addressColumn);
    while (ImportText::readOn(entries, leftOut)) {
        const std::optional<CsvRecords::Record> record = records.next(keep);
        // A record the file ends in the middle of is not read.
        if (!record || !record->complete)
            break;
        if (record->fields.size() < keep)
            continue;
        const QString name = cleanName(record->fields.at(nameColumn - 1));
        const QString address = Blanks::trim(record->fields.at(addressColumn - 1));
        if (name.isEmpty() || address.isEmpty() || !address.contains(u'@'))
            continue;
        ImportText::keep(entries, {address, name}, leftOut);
    }
    return entries;
}

} // namespace postwarden
