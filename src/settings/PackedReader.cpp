#include "settings/PackedReader.h"

#include <QtEndian>
#include <cstring>

namespace postwarden {

bool PackedReader::take(qsizetype count, const char*& at) {
    if (m_failed || count < 0 || m_data.size() - m_pos < count) {
        m_failed = true;
        return false;
    }
    at = m_data.constData() + m_pos;
    m_pos += count;
    return true;
}

bool PackedReader::readRawString(QByteArray& out) {
    const char* at = nullptr;
    const qsizetype start = m_pos;
    if (!take(2, at))
        return false;
    const quint16 length = qFromLittleEndian<quint16>(at);
    if (!take(length, at)) {
        m_pos = start;
        return false;
    }
    out = QByteArray(at, length);
    ++m_fields;
    return true;
}

bool PackedReader::readString(QString& out) {
    QByteArray raw;
    if (!readRawString(raw))
        return false;
    out = QString::fromLatin1(raw);
    return true;
}

bool PackedReader::readInteger(qint16& out) {
    const char* at = nullptr;
    if (!take(2, at))
        return false;
    out = qFromLittleEndian<qint16>(at);
    ++m_fields;
    return true;
}

bool PackedReader::readDouble(double& out) {
    const char* at = nullptr;
    if (!take(8, at))
        return false;
    quint64 bits = qFromLittleEndian<quint64>(at);
    std::memcpy(&out, &bits, sizeof out);
    ++m_fields;
    return true;
}

bool PackedReader::readBytes(qsizetype count, QByteArray& out) {
    const char* at = nullptr;
    if (!take(count, at))
        return false;
    out = QByteArray(at, count);
    ++m_fields;
    return true;
}

} // namespace postwarden
