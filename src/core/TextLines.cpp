#include "core/TextLines.h"

namespace postwarden {

QByteArray TextLines::readable(const QByteArray& content) {
    const qsizetype eof = content.indexOf('\x1a');
    return eof < 0 ? content : content.left(eof);
}

QList<QByteArray> TextLines::split(const QByteArray& content) {
    const QByteArray text = readable(content);
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        const qsizetype cr = text.indexOf('\r', start);
        if (cr < 0) {
            lines.append(text.mid(start));
            break;
        }
        lines.append(text.mid(start, cr - start));
        start = cr + 1;
        if (start < n && text.at(start) == '\n')
            ++start;
    }
    return lines;
}

} // namespace postwarden
