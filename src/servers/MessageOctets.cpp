/*
 * Counts a stored answer's octets in one pass, without loading the whole file. ofFile() works out
 * from the last bytes where the message ends and which line end it lacks, then feeds both through
 * one counter. add() keeps its state between calls, so a CR LF pair or a stuffed dot split across
 * two pieces still counts right.
 */
#include "servers/MessageOctets.h"

#include "servers/StoredMessage.h"

#include <QFile>

namespace postwarden {

void MessageOctets::add(QByteArrayView piece) {
    qsizetype i = 0;
    if (m_inStatusLine) {
        const qsizetype lineFeed = piece.indexOf('\n');
        if (lineFeed < 0)
            return;
        m_inStatusLine = false;
        m_atLineStart = true;
        i = lineFeed + 1;
    }
    // Counts the raw bytes first and lets the loop correct them: "..a\r\n" gives 5 - 1 = 4, "b\n"
    // gives 2 + 1 = 3.
    m_octets += piece.size() - i;
    for (; i < piece.size(); ++i) {
        const char c = piece.at(i);
        if (m_afterLeadingDot && c == '.')
            --m_octets; // the stuffed dot (RFC 1939 3)
        m_afterLeadingDot = m_atLineStart && c == '.';
        m_atLineStart = c == '\n';
        if (c == '\n' && !m_afterCr)
            ++m_octets; // a bare LF reaches the client as a line end of two octets
        m_afterCr = c == '\r';
    }
}

std::optional<qint64> MessageOctets::ofFile(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() == 0)
        return std::nullopt;
    const qint64 size = file.size();
    const qint64 tailSize = qMin<qint64>(size, 5);
    if (!file.seek(size - tailSize))
        return std::nullopt;
    const QByteArray tail = file.read(tailSize);
    const qint64 end = StoredMessage::answerEnd(tail, size);
    // A file cut short is sent with the line end it lacks: that counts too.
    const QByteArray missing = StoredMessage::missingEnd(tail, size);
    if (!file.seek(0))
        return std::nullopt;
    MessageOctets counter;
    constexpr qint64 piece = 256 * 1024;
    for (qint64 left = end; left > 0;) {
        const QByteArray bytes = file.read(qMin(piece, left));
        // A read error or a file that has shrunk gives no size rather than a short one.
        if (bytes.isEmpty())
            return std::nullopt;
        counter.add(bytes);
        left -= bytes.size();
    }
    // Leaves out the three bytes of a closing ".\r\n"; qMin allows for an empty addition.
    counter.add(QByteArrayView(missing).chopped(qMin<qsizetype>(missing.size(), 3)));
    return counter.octets();
}

} // namespace postwarden
