#include "application/TabDelimitedBook.h"

#include "application/ImportText.h"
#include "application/TextLineCursor.h"
#include "utilities/Blanks.h"
#include "utilities/TextLines.h"

namespace postwarden {

AddressBookEntries TabDelimitedBook::read(const QByteArray& bytes, qsizetype* leftOut) {
    const QString text = ImportText::decode(TextLines::readable(bytes));
    TextLineCursor<QStringView> lines(text);
    if (!lines.atEnd())
        lines.next(); // the header
    AddressBookEntries entries;
    while (!lines.atEnd() && ImportText::readOn(entries, leftOut)) {
        const QStringView line = lines.next();
        const qsizetype first = line.indexOf(u'\t');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u'\t', first + 1);
        if (second < 0)
            continue;
        const QString name = Blanks::trim(line.first(first).toString());
        const QString address = Blanks::trim(line.sliced(first + 1, second - first - 1).toString());
        if (name.isEmpty() || address.isEmpty() || !address.contains(u'@'))
            continue;
        ImportText::keep(entries, {address, name}, leftOut);
    }
    return entries;
}

} // namespace postwarden
