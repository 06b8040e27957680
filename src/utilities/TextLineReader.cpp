#include "utilities/TextLineReader.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace postwarden {

TextLineReader::TextLineReader(QIODevice& device, qsizetype pieceSize)
    : m_device(&device), m_pieceSize(std::max<qsizetype>(1, pieceSize)) {}

TextLineReader::TextLineReader(QByteArrayView text, qsizetype pieceSize)
    : m_device(nullptr), m_pieceSize(std::max<qsizetype>(1, pieceSize)), m_base(text.data()), m_atEnd(true) {
    // A byte 26 ends the readable text: nothing after it is read.
    const void* eof = text.isEmpty() ? nullptr : std::memchr(text.data(), '\x1a', std::size_t(text.size()));
    m_end = eof ? static_cast<const char*>(eof) - text.data() : text.size();
}

bool TextLineReader::fill() {
    if (m_atEnd)
        return false;
    // What is left moves to the front; the buffer never holds more than one piece.
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, std::size_t(m_end - m_begin));
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buffer.size() < m_pieceSize) {
        m_buffer.resize(m_pieceSize);
        m_base = m_buffer.constData();
    }
    const qint64 got = m_device->read(m_buffer.data() + m_end, m_pieceSize - m_end);
    if (got <= 0) {
        m_failed = got < 0;
        m_atEnd = true;
        return false;
    }
    const qsizetype from = m_end;
    m_end += qsizetype(got);
    if (m_skipLineFeed) {
        m_skipLineFeed = false;
        if (m_buffer.at(from) == '\n') {
            std::memmove(m_buffer.data() + from, m_buffer.constData() + from + 1,
                         std::size_t(m_end - from - 1));
            --m_end;
        }
    }
    // A byte 26 ends the readable text: nothing after it is read.
    if (const void* eof = std::memchr(m_buffer.constData() + from, '\x1a', std::size_t(m_end - from))) {
        m_end = static_cast<const char*>(eof) - m_buffer.constData();
        m_atEnd = true;
    }
    return true;
}

bool TextLineReader::next(Piece& piece) {
    for (;;) {
        const char* const base = m_base;
        // A piece never holds more than the buffer would: a line end further on is a later
        // piece's, as it is when reading from a device.
        const qsizetype window = std::min(m_end - m_begin, m_pieceSize);
        const auto* cr =
            window > 0 ? static_cast<const char*>(std::memchr(base + m_begin, '\r', std::size_t(window)))
                       : nullptr;
        if (cr) {
            const qsizetype at = cr - base;
            piece = {QByteArrayView(base + m_begin, at - m_begin), !m_inLine, true};
            m_inLine = false;
            m_begin = at + 1;
            if (m_begin < m_end) {
                if (base[m_begin] == '\n')
                    ++m_begin;
            } else {
                m_skipLineFeed = !m_atEnd;
            }
            return true;
        }
        if (window >= m_pieceSize) {
            // A line longer than the buffer: this much of it now, the rest later.
            piece = {QByteArrayView(base + m_begin, window), !m_inLine, false};
            m_inLine = true;
            m_begin += window;
            return true;
        }
        if (!fill()) {
            // The last line needs no line end; a line given out in pieces ends here too.
            if (m_begin == m_end && !m_inLine)
                return false;
            piece = {QByteArrayView(m_base + m_begin, m_end - m_begin), !m_inLine, true};
            m_inLine = false;
            m_begin = m_end;
            return true;
        }
    }
}

} // namespace postwarden
