#include "utilities/TextLines.h"

#include <cstring>

namespace postwarden {

QByteArray TextLines::readable(const QByteArray& content) {
    const qsizetype eof = content.indexOf('\x1a');
    return eof < 0 ? content : content.left(eof);
}

QList<QByteArrayView> TextLines::splitViews(const QByteArray& content) {
    const qsizetype eof = content.indexOf('\x1a');
    const qsizetype n = eof < 0 ? content.size() : eof;
    const char* const text = content.constData();
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < n) {
        const auto* cr = static_cast<const char*>(std::memchr(text + start, '\r', static_cast<size_t>(n - start)));
        if (!cr) {
            lines.append(QByteArrayView(text + start, n - start));
            break;
        }
        const qsizetype at = cr - text;
        lines.append(QByteArrayView(text + start, at - start));
        start = at + 1;
        if (start < n && text[start] == '\n')
            ++start;
    }
    return lines;
}

QList<QByteArray> TextLines::split(const QByteArray& content) {
    QList<QByteArray> lines;
    for (const QByteArrayView line : splitViews(content))
        lines.append(line.toByteArray());
    return lines;
}

} // namespace postwarden
