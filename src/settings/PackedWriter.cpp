#include "settings/PackedWriter.h"

#include <QtEndian>
#include <cstring>

namespace postwarden {

void PackedWriter::writeRawString(const QByteArray& bytes) {
    // The length field holds at most 65535; a longer text is cut rather than corrupting
    // every field after it.
    const QByteArray kept = bytes.left(0xFFFF);
    char length[2];
    qToLittleEndian<quint16>(static_cast<quint16>(kept.size()), length);
    m_data.append(length, 2);
    m_data.append(kept);
}

void PackedWriter::writeInteger(qint16 value) {
    char bytes[2];
    qToLittleEndian<qint16>(value, bytes);
    m_data.append(bytes, 2);
}

void PackedWriter::writeDouble(double value) {
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[8];
    qToLittleEndian<quint64>(bits, bytes);
    m_data.append(bytes, 8);
}

void PackedWriter::writeBytes(const QByteArray& bytes, qsizetype count) {
    QByteArray fixed = bytes.left(count);
    fixed.append(QByteArray(count - fixed.size(), '\0'));
    m_data.append(fixed);
}

} // namespace postwarden
