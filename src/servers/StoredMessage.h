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
    // What a stored file of `size` bytes whose last bytes are `tail` (up to five) lacks to be a
    // complete RETR answer: nothing, or the end of its last line and the "." line.
    static QByteArray missingEnd(const QByteArray& tail, qint64 size);
    // Where the closing "." line starts in a stored file of `size` bytes whose last bytes are
    // `tail` (up to five), or `size` when it has none.
    static qint64 answerEnd(const QByteArray& tail, qint64 size);
    // What follows TOP's "+OK": the header block, an empty line, at most `bodyLines` lines of
    // the body and ".".
    static QByteArray topAnswer(const QByteArray& stored, qint64 bodyLines = 1);
};

} // namespace postwarden
