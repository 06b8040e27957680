#include "utilities/MboxReader.h"

#include <QIODevice>

namespace postwarden {

namespace {
bool opensWithFrom(const char* data, qsizetype size) {
    return size >= 5 && data[0] == 'F' && data[1] == 'r' && data[2] == 'o' && data[3] == 'm' &&
           data[4] == ' ';
}

// ">From ", ">>From " and so on: written for a body line that opened with "From ".
bool isQuotedFrom(const char* data, qsizetype size) {
    qsizetype i = 0;
    while (i < size && data[i] == '>')
        ++i;
    return i > 0 && opensWithFrom(data + i, size - i);
}

bool isBlankLine(const char* data, qsizetype size) {
    return (size == 1 && data[0] == '\n') || (size == 2 && data[0] == '\r' && data[1] == '\n');
}
} // namespace

MboxReader::MboxReader(QIODevice& device, qint64 maxMessageBytes)
    : m_device(device), m_maxMessageBytes(maxMessageBytes) {
    m_piece.resize(pieceBytes + 1);
}

bool MboxReader::readPiece() {
    if (m_atEnd)
        return false;
    if (m_device.atEnd()) {
        m_atEnd = true;
        return false;
    }
    const qint64 n = m_device.readLine(m_piece.data(), m_piece.size());
    if (n <= 0) {
        m_failed = n < 0 && !m_device.atEnd();
        m_atEnd = true;
        return false;
    }
    m_pieceSize = qsizetype(n);
    return true;
}

void MboxReader::append(const char* data, qsizetype size) {
    if (m_oversized)
        return;
    if (m_message.size() + size > m_maxMessageBytes) {
        m_oversized = true;
        m_message = QByteArray();
        return;
    }
    m_message.append(data, size);
}

bool MboxReader::finish(QByteArray& message) {
    if (!m_inMessage)
        return false;
    m_inMessage = false;
    const bool oversized = m_oversized;
    const bool hasText = m_hasText;
    m_oversized = false;
    m_hasText = false;
    if (oversized) {
        ++m_skipped;
        m_message = QByteArray();
        m_blankLineBytes = 0;
        return false;
    }
    m_message.chop(m_blankLineBytes);
    m_blankLineBytes = 0;
    message = std::move(m_message);
    m_message = QByteArray();
    // A message of nothing but empty lines has nothing to give.
    return hasText;
}

bool MboxReader::next(QByteArray& message) {
    while (readPiece()) {
        const char* data = m_piece.constData();
        qsizetype size = m_pieceSize;
        const bool startsLine = m_atLineStart;
        const bool endsLine = data[size - 1] == '\n';
        m_atLineStart = endsLine;

        if (startsLine && opensWithFrom(data, size)) {
            // The "From " line itself, however long, is not part of any message.
            m_skippingLine = !endsLine;
            const bool gotOne = finish(message);
            m_inMessage = true;
            if (gotOne)
                return true;
            continue;
        }
        if (m_skippingLine) {
            m_skippingLine = !endsLine;
            continue;
        }
        m_inMessage = true;
        if (startsLine && isBlankLine(data, size)) {
            append(data, size);
            m_blankLineBytes = size;
            continue;
        }
        if (startsLine && isQuotedFrom(data, size)) {
            ++data;
            --size;
        }
        m_blankLineBytes = 0;
        if (!isBlankLine(data, size) && !(size == 1 && data[0] == '\r'))
            m_hasText = true;
        append(data, size);
    }
    return finish(message);
}

} // namespace postwarden
