#pragma once

#include <QByteArray>
#include <optional>

namespace postwarden {

// Reads the commands of the local POP3 server from what the mail client has sent so far, one
// line at a time, so that commands sent together in one piece are all answered, in order
// (RFC 1939 3: a command is a keyword, possibly arguments, and CRLF; keywords are
// case-insensitive). Pure: it never changes the buffer.
class Pop3CommandParser final {
  public:
    enum class Status { Incomplete, Bad, Command };
    enum class Verb { User, Pass, Quit, Rset, Noop, Stat, List, Retr, Dele, Uidl, Capa, Top, Unknown };

    struct Result {
        Status status = Status::Incomplete;
        Verb verb = Verb::Unknown;
        // The text after the command word and its blank, without the line end.
        QByteArray argument;
        // The line as handled, leading junk and line end removed.
        QByteArray line;
        // Bytes of the buffer this command took: through its line feed.
        qsizetype bytesUsed = 0;
    };

    // RFC 2449 allows 255 octets per command; a line far beyond that is not a mail client.
    static constexpr qsizetype maxLine = 4096;

    // The first command of the buffer. Incomplete until a line feed has arrived; Bad for a
    // line longer than maxLine, complete or not.
    static Result parse(const QByteArray& buffer);

    // A message number argument: blanks around it allowed, otherwise decimal digits only.
    // Nothing for a missing number, trailing junk ("1abc") or a value beyond any mailbox.
    static std::optional<qint64> messageNumber(const QByteArray& argument);
    // TOP's two numbers, "msg n"; a missing line count reads 1. Nothing for junk.
    struct TopArguments {
        qint64 message = 0;
        qint64 lines = 0;
    };
    static std::optional<TopArguments> topArguments(const QByteArray& argument);

    // What the monitor shows of a command line: a PASS line masked.
    static QByteArray shownText(const QByteArray& line);
};

} // namespace postwarden
