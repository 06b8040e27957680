#pragma once

#include <QByteArray>

namespace postwarden {

// Answers built from a stored message file, which holds the upstream server's whole RETR
// answer as it was received: status line, byte-stuffed lines and the final "." line.
// The bytes go out exactly as stored; nothing is split into lines and joined again, so a
// lone CR or a byte 26 in a body reaches the mail client unchanged.
class StoredMessage final {
  public:
    // The RETR answer: the stored bytes, closed by exactly one "." line.
    static QByteArray retrAnswer(const QByteArray& stored);
    // What follows TOP's "+OK": the header block, an empty line, at most `bodyLines` lines of
    // the body and ".".
    static QByteArray topAnswer(const QByteArray& stored, qint64 bodyLines = 1);
};

} // namespace postwarden
