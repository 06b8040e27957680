#include "servers/TopStream.h"

namespace postwarden {

void TopStream::enterBody(QByteArray& out) {
    out += "\r\n";
    m_stage = m_bodyLines > 0 ? Stage::Body : Stage::Done;
    m_atLineStart = true;
    m_afterCr = false;
}

QByteArray TopStream::feed(QByteArrayView piece) {
    QByteArray out;
    qsizetype i = 0;
    const qsizetype size = piece.size();
    while (i < size && m_stage != Stage::Done) {
        switch (m_stage) {
        case Stage::Status: {
            const char c = piece.at(i++);
            if (c == '\n' && m_afterCr) {
                m_stage = Stage::Headers;
                m_atLineStart = true;
                m_afterCr = false;
            } else {
                m_afterCr = c == '\r';
            }
            break;
        }
        case Stage::Headers: {
            const char c = piece.at(i);
            if (m_heldCr) {
                m_heldCr = false;
                if (c == '\n') {
                    ++i;
                    enterBody(out);
                    break;
                }
                out += '\r';
                m_atLineStart = false;
                m_afterCr = true;
                break;
            }
            if (m_atLineStart && c == '\r') {
                ++i;
                m_heldCr = true;
                break;
            }
            // The rest of this header line, through its CR LF, goes out in one copy.
            qsizetype j = i;
            while (j < size) {
                const char d = piece.at(j++);
                const bool lineEnd = d == '\n' && m_afterCr;
                m_afterCr = d == '\r';
                m_atLineStart = lineEnd;
                if (lineEnd)
                    break;
            }
            out += piece.sliced(i, j - i);
            i = j;
            break;
        }
        case Stage::Body: {
            qsizetype j = i;
            while (j < size && m_stage == Stage::Body) {
                const char d = piece.at(j++);
                m_atLineStart = d == '\n' && m_afterCr;
                m_afterCr = d == '\r';
                if (m_atLineStart && ++m_linesSent >= m_bodyLines)
                    m_stage = Stage::Done;
            }
            out += piece.sliced(i, j - i);
            i = j;
            break;
        }
        case Stage::Done:
            break;
        }
    }
    return out;
}

QByteArray TopStream::finish() {
    QByteArray out;
    switch (m_stage) {
    case Stage::Status:
        out += "\r\n";
        break;
    case Stage::Headers:
        if (m_heldCr)
            out += "\r\r\n";
        else if (!m_atLineStart)
            out += "\r\n";
        out += "\r\n";
        break;
    case Stage::Body:
        if (!m_atLineStart)
            out += "\r\n";
        break;
    case Stage::Done:
        break;
    }
    m_stage = Stage::Done;
    return out + ".\r\n";
}

} // namespace postwarden
