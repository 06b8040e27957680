#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace postwarden {

// TOP's answer (RFC 1939 7) made from a stored message file piece by piece, so that a message
// of any size is never held whole: the stored status line is skipped, the header lines go out
// as stored, the empty line after them is replaced by TOP's own, and at most `bodyLines` lines
// of the body follow. Lines end at CR LF; a lone CR or LF stays inside its line.
class TopStream final {
  public:
    explicit TopStream(qint64 bodyLines) : m_bodyLines(bodyLines) {}

    // The next piece of the stored file, the closing "." line left out. Returns what goes
    // to the client for it.
    QByteArray feed(QByteArrayView piece);
    // True once the asked-for body lines are out: the rest of the file is not needed.
    bool done() const { return m_stage == Stage::Done; }
    // What closes the answer: a line end the last line lacks, the empty line when no body was
    // reached, and ".".
    QByteArray finish();

  private:
    enum class Stage { Status, Headers, Body, Done };

    void enterBody(QByteArray& out);

    qint64 m_bodyLines;
    qint64 m_linesSent = 0;
    Stage m_stage = Stage::Status;
    bool m_atLineStart = true;
    bool m_afterCr = false;
    // A CR at the start of a header line: the empty line, if a LF follows.
    bool m_heldCr = false;
};

} // namespace postwarden
