#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// Reads the fields of a packed record (config.dat, stats.dat): a String is a 2-byte
// little-endian length and that many bytes, an Integer 2 bytes and a Double 8 bytes, both
// little-endian, with no gap between fields. A field that the data does not hold whole is
// not read, and every later read fails too.
class PackedReader final {
  public:
    explicit PackedReader(QByteArray data) : m_data(std::move(data)) {}

    bool readString(QString& out);
    bool readRawString(QByteArray& out);
    bool readInteger(qint16& out);
    bool readDouble(double& out);
    bool readBytes(qsizetype count, QByteArray& out);

    // How many fields were read whole.
    int fieldsRead() const { return m_fields; }
    bool ok() const { return !m_failed; }

  private:
    bool take(qsizetype count, const char*& at);

    QByteArray m_data;
    qsizetype m_pos = 0;
    int m_fields = 0;
    bool m_failed = false;
};

} // namespace postwarden
