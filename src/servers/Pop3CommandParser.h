#pragma once

#include <QByteArray>
#include <optional>

namespace postwarden {

// Reads one command of the local POP3 server from what the mail client has sent so far.
// A command is handled once the received text ends with a line feed; only its first line
// counts and whatever followed it in the same piece is dropped.
class Pop3CommandParser final {
  public:
    enum class Status { Incomplete, Bad, Command };
    enum class Verb { User, Pass, Quit, Rset, Stat, List, Retr, Dele, Uidl, Capa, Top, Unknown };

    struct Result {
        Status status = Status::Incomplete;
        Verb verb = Verb::Unknown;
        // The text after the command word, without the line end.
        QByteArray argument;
        // The line as handled, leading junk and line end removed.
        QByteArray line;
        qsizetype bytesUsed = 0;
    };

    // RFC 2449 allows 255 octets per command; anything far beyond that without a line feed
    // is not a mail client.
    static constexpr qsizetype maxBuffer = 4096;

    static Result parse(const QByteArray& buffer);

    // A message number: blanks skipped, then the leading decimal digits; no number reads 0.
    // Values too large for any mailbox read as -1.
    static qint64 messageNumber(const QByteArray& argument);
    // TOP's line count, the second number of its argument; nothing when it is missing.
    static std::optional<qint64> lineCount(const QByteArray& argument);

    // What the monitor shows of a received piece: every PASS line masked.
    static QByteArray shownText(const QByteArray& buffer);
};

} // namespace postwarden
