#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace postwarden {

// A message's size as POP3 counts it (RFC 1939 5, LIST and STAT): the message alone, its
// lines ending in CR LF. Of a stored RETR answer that leaves out the status line, the dots
// added by byte-stuffing and the closing "." line; a line that ends in a bare LF counts its
// line end as two octets, as the client receives it. Counted piece by piece.
class MessageOctets final {
  public:
    // The next piece of the answer, the closing "." line left out.
    void add(QByteArrayView piece);
    qint64 octets() const { return m_octets; }

    // The size of the message in a stored file, read in pieces; nothing when the file cannot
    // be read or is empty.
    static std::optional<qint64> ofFile(const QString& path);

  private:
    bool m_inStatusLine = true;
    bool m_atLineStart = false;
    bool m_afterLeadingDot = false;
    bool m_afterCr = false;
    qint64 m_octets = 0;
};

} // namespace postwarden
