#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// Builds a packed record in the layout PackedReader reads.
class PackedWriter final {
  public:
    void writeString(const QString& text) { writeRawString(text.toLatin1()); }
    void writeRawString(const QByteArray& bytes);
    void writeInteger(qint16 value);
    void writeDouble(double value);
    // Exactly `count` bytes: cut or padded with zero bytes.
    void writeBytes(const QByteArray& bytes, qsizetype count);

    const QByteArray& data() const { return m_data; }

  private:
    QByteArray m_data;
};

} // namespace postwarden
