#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QIODevice;

namespace postwarden {

// Reads a text file line by line, as TextLines splits it (a line ends at CR or CR LF, a lone
// LF stays inside the line, a byte 26 ends the readable text), through one buffer of a fixed
// size. A line longer than the buffer comes in several pieces, so a message of any size, or a
// single line of any length, is read in bounded memory.
class TextLineReader final {
  public:
    static constexpr qsizetype defaultPieceSize = 64 * 1024;

    explicit TextLineReader(QIODevice& device, qsizetype pieceSize = defaultPieceSize);
    // The same over text already in memory, which the pieces then point into: nothing is
    // copied. The pieces are those a device holding the text would give.
    explicit TextLineReader(QByteArrayView text, qsizetype pieceSize = defaultPieceSize);

    struct Piece {
        // Valid until the next call of next().
        QByteArrayView text;
        // The piece is the first of its line.
        bool startsLine = true;
        // The piece is the last of its line.
        bool endsLine = true;
    };

    // The next piece of the text; false at the end of the readable text.
    bool next(Piece& piece);
    // A read of the device failed; what was read before counts.
    bool failed() const { return m_failed; }

  private:
    // Reads more into the buffer after what is left of it; false at the end of the text.
    bool fill();

    // Null when reading text in memory.
    QIODevice* m_device;
    qsizetype m_pieceSize;
    QByteArray m_buffer;
    // What is read from: the buffer, or the text in memory.
    const char* m_base = nullptr;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
    bool m_atEnd = false;
    bool m_failed = false;
    // The last line ended in a CR at the end of the buffer: an LF that opens the next read
    // belongs to it.
    bool m_skipLineFeed = false;
    // Pieces of the current line were given out already.
    bool m_inLine = false;
};

} // namespace postwarden
