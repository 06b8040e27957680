#pragma once

#include "servers/RelayLine.h"

#include <QByteArray>
#include <QList>
#include <deque>

namespace postwarden {

// Follows an SMTP session as the relay passes it on, from both sides, to learn the few things
// the relay acts on: which recipients the server accepted, when the client said QUIT, and
// what the monitor may show. It never changes a byte; it only reads copies.
//
// Client side: command lines (RFC 5321 4.1) until a DATA; then message lines up to the line
// holding a single "." (4.1.1.4), or the chunk after BDAT (RFC 3030). Every command awaits
// one final reply, in order, pipelined or not (RFC 2920). A RCPT is trusted on its 2xx reply
// only; a DATA refused by the server returns to commands; after STARTTLS is accepted the rest
// is encrypted and nothing more is read.
class SmtpSessionTracker final {
  public:
    struct Events {
        // Recipients the server accepted, as written after "RCPT TO:".
        QList<QByteArray> trusted;
        // A QUIT command was sent.
        bool quit = false;
        // What the monitor shows of the client's text.
        QByteArray shown;
    };

    // The longest line kept whole; longer ones are read only as far as needed.
    static constexpr qsizetype maxLine = 4096;
    // Commands awaiting their replies beyond this are not followed further.
    static constexpr qsizetype maxPending = 4096;

    SmtpSessionTracker();

    void clientBytes(const QByteArray& bytes, Events& events);
    void serverBytes(const QByteArray& bytes, Events& events);

    bool trafficHidden() const { return m_hidden; }
    // The client still waits for a reply of the server.
    bool awaitsReplies() const { return !m_pending.empty(); }

  private:
    enum class State { Commands, Data, Chunk, Blind };
    enum class Awaits { Greeting, Other, Rcpt, Data, DataEnd, StartTls };
    struct Pending {
        Awaits awaits = Awaits::Other;
        QByteArray recipient;
    };

    void clientLine(const QByteArray& line, bool whole, Events& events);
    void serverLine(const QByteArray& line, Events& events);
    void expect(Pending pending);

    State m_state = State::Commands;
    bool m_hidden = false;
    QByteArray m_clientLine;
    bool m_clientLineCut = false;
    qint64 m_chunkLeft = 0;
    QByteArray m_serverLine;
    std::deque<Pending> m_pending;
};

} // namespace postwarden
