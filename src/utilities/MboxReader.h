#pragma once

#include <QByteArray>

class QIODevice;

namespace postwarden {

// Reads the messages of an mbox file one at a time. A line that opens with "From " starts a
// message and is not part of it; the empty line before it ends the message before. Quoted
// lines (">From ", ">>From " and so on) lose one '>', as mboxrd writes them and as mboxo's
// readers take them. Lines may end in LF or CR LF; the message keeps its own line ends.
//
// Memory stays bounded whatever the file holds: the device is read a line piece at a time,
// and a message longer than the cap is dropped and counted, not kept. Text before the first
// "From " line counts as a message of its own, so a single message saved without one is read.
class MboxReader final {
  public:
    static constexpr qint64 defaultMaxMessageBytes = 16 * 1024 * 1024;
    // A line longer than this is read in several pieces; only its first piece is looked at.
    static constexpr qsizetype pieceBytes = 64 * 1024;

    explicit MboxReader(QIODevice& device, qint64 maxMessageBytes = defaultMaxMessageBytes);

    // The next message; false at the end of the file.
    bool next(QByteArray& message);
    // Messages dropped for being over the cap so far.
    qint64 skipped() const { return m_skipped; }
    // A read of the device failed; the messages before it were given out.
    bool failed() const { return m_failed; }

  private:
    // Reads the next piece of a line into m_piece; false at the end of the file.
    bool readPiece();
    // Appends one line piece to the message being gathered, or drops it once over the cap.
    void append(const char* data, qsizetype size);
    // Ends the message being gathered; true when there is one to give out.
    bool finish(QByteArray& message);

    QIODevice& m_device;
    qint64 m_maxMessageBytes;
    QByteArray m_piece;
    qsizetype m_pieceSize = 0;
    QByteArray m_message;
    // The last whole line given to the message was empty: it belongs to the separator if a
    // "From " line follows. Its length (1 or 2 bytes) is kept to take it off.
    qsizetype m_blankLineBytes = 0;
    bool m_inMessage = false;
    // The message holds a line with something besides its line end.
    bool m_hasText = false;
    // The rest of a long "From " line is still to be passed over.
    bool m_skippingLine = false;
    bool m_oversized = false;
    bool m_atLineStart = true;
    bool m_atEnd = false;
    bool m_failed = false;
    qint64 m_skipped = 0;
};

} // namespace postwarden
