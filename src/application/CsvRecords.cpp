#include "application/CsvRecords.h"

namespace postwarden {

namespace {
bool isLineEnd(QChar c) {
    return c == u'\r' || c == u'\n';
}
} // namespace

std::optional<CsvRecords::Record> CsvRecords::next(qsizetype keep) {
    if (atEnd())
        return std::nullopt;
    Record record;
    const qsizetype size = m_text.size();
    qsizetype i = m_pos;
    qsizetype index = 0;
    for (;;) {
        // One field, from i.
        QString field;
        qsizetype q = i;
        while (q < size && m_text[q] == u' ')
            ++q;
        if (q < size && m_text[q] == u'"') {
            i = q + 1;
            for (;;) {
                const qsizetype close = m_text.indexOf(u'"', i);
                if (close < 0) {
                    // The text ends inside the quotes: the record is cut short.
                    m_pos = size;
                    record.complete = false;
                    return record;
                }
                if (index < keep)
                    field.append(m_text.sliced(i, close - i));
                i = close + 1;
                if (i < size && m_text[i] == u'"') {
                    if (index < keep)
                        field.append(u'"');
                    ++i;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what stands between a closing quote and the next comma.
        const qsizetype start = i;
        while (i < size && m_text[i] != u',' && !isLineEnd(m_text[i]))
            ++i;
        if (index < keep) {
            field.append(m_text.sliced(start, i - start));
            record.fields.append(field);
        }
        ++index;
        if (i < size && m_text[i] == u',') {
            ++i;
            continue;
        }
        // A line end or the end of the text closes the record.
        if (i < size) {
            const bool cr = m_text[i] == u'\r';
            ++i;
            if (cr && i < size && m_text[i] == u'\n')
                ++i;
        }
        m_pos = i;
        return record;
    }
}

} // namespace postwarden
