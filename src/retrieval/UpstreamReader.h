#pragma once

#include <QByteArray>
#include <QPair>
#include <optional>

namespace postwarden {

// Reads the POP3 server's answers (RFC 1939) out of the bytes received so far, whatever pieces
// they arrived in. It holds no socket: the session feeds it what came and acts on what it says.
//
// One reader follows one RETR answer: its status line, then the message up to and including the
// line holding a single dot. The message is handed on in pieces as it arrives, so that no more
// than what one read brought waits in memory, however large the message is.
class UpstreamReader final {
  public:
    // A status line longer than this is not a POP3 reply.
    static constexpr qsizetype longestStatusLine = 64 * 1024;

    enum class Line { Taken, Waiting, NotPop3 };
    // Takes one line, with its CR LF, from the front of `received` into `line`. Waiting while no
    // line end has come; NotPop3 when the line has grown past longestStatusLine without one.
    static Line takeLine(QByteArray& received, QByteArray& line);

    // The count in a STAT answer ("+OK 12 345" gives 12); 0 for anything else.
    static qint64 parseMessageCount(const QByteArray& reply);
    // A line of a UIDL listing: the message number and its unique id, when the line is one.
    static std::optional<QPair<qint64, QByteArray>> uidlEntry(const QByteArray& line);
    // Whether a line of a CAPA listing offers STLS.
    static bool offersStls(const QByteArray& line);

    enum class Step {
        Waiting,  // more is to come
        Refused,  // the status line is "-ERR": there is no message
        NotPop3,  // the status line is neither, or too long
        Complete, // the terminating line has come
    };
    // Moves from `received` into `ready` what belongs to the answer for sure: the status line,
    // the message and, at the end, its terminating line. A few bytes that may be the start of
    // the terminating line stay in `received` until the next piece tells. After Complete,
    // whatever is left in `received` belongs to no part of this answer.
    Step feed(QByteArray& received, QByteArray& ready);

  private:
    bool m_statusSeen = false;
};

} // namespace postwarden
