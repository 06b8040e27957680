/*
 * Splits the first line off the client's buffer, matches its keyword against a table and returns
 * verb, argument and the bytes taken. The caller drops those bytes and parses again until the
 * status is Incomplete. Arguments stay raw text here; messageNumber() and topArguments() check
 * them for the verbs that take numbers, both through readNumber(), which moves the caller's index
 * past the digits it accepts.
 */
#include "servers/Pop3CommandParser.h"

#include <array>
#include <limits>

namespace postwarden {

namespace {
struct VerbText {
    const char* text;
    Pop3CommandParser::Verb verb;
};

// A keyword without a row here keeps the default Verb::Unknown, with its argument left empty.
constexpr std::array<VerbText, 12> verbs{{
    {"USER", Pop3CommandParser::Verb::User},
    {"PASS", Pop3CommandParser::Verb::Pass},
    {"QUIT", Pop3CommandParser::Verb::Quit},
    {"RSET", Pop3CommandParser::Verb::Rset},
    {"NOOP", Pop3CommandParser::Verb::Noop},
    {"STAT", Pop3CommandParser::Verb::Stat},
    {"LIST", Pop3CommandParser::Verb::List},
    {"RETR", Pop3CommandParser::Verb::Retr},
    {"DELE", Pop3CommandParser::Verb::Dele},
    {"UIDL", Pop3CommandParser::Verb::Uidl},
    {"CAPA", Pop3CommandParser::Verb::Capa},
    {"TOP", Pop3CommandParser::Verb::Top},
}};

// Numbers beyond this are no message of any mailbox and no sane line count.
constexpr qint64 largestNumber = 999999999;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

qsizetype skipBlanks(const QByteArray& text, qsizetype i) {
    while (i < text.size() && text.at(i) == ' ')
        ++i;
    return i;
}

// Reads the digits at i; nothing when there are none or too many.
std::optional<qint64> readNumber(const QByteArray& text, qsizetype& i) {
    // The limit is tested after each digit, so n cannot overflow. For 1000000000 it stops with i
    // still on the tenth digit; topArguments() relies on i having moved to tell a number too large
    // from no number at all.
    const qsizetype start = i;
    qint64 n = 0;
    for (; i < text.size() && isDigit(text.at(i)); ++i) {
        n = n * 10 + (text.at(i) - '0');
        if (n > largestNumber)
            return std::nullopt;
    }
    if (i == start)
        return std::nullopt;
    return n;
}
} // namespace

Pop3CommandParser::Result Pop3CommandParser::parse(const QByteArray& buffer) {
    Result result;
    const qsizetype lineFeed = buffer.indexOf('\n');
    // Without a line feed the length so far is tested, so a client that never ends its line cannot
    // make the buffer grow without limit.
    if (lineFeed < 0 ? buffer.size() > maxLine : lineFeed > maxLine) {
        result.status = Status::Bad;
        result.bytesUsed = lineFeed < 0 ? buffer.size() : lineFeed + 1;
        return result;
    }
    // Still Incomplete with bytesUsed 0: the caller keeps its buffer and tries again when more has
    // arrived.
    if (lineFeed < 0)
        return result;
    result.status = Status::Command;
    result.bytesUsed = lineFeed + 1;

    // Stray blanks and other bytes below "A" in front of a command are dropped.
    qsizetype start = 0;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // dropped as junk.
    while (start < lineFeed && static_cast<unsigned char>(buffer.at(start)) < 'A')
        ++start;
    qsizetype end = lineFeed;
    // For a bare "\r\n" the loop above has already passed the CR, so start equals lineFeed; the
    // test keeps end from falling below start.
    if (end > start && buffer.at(end - 1) == '\r')
        --end;
    result.line = buffer.mid(start, end - start);

    const qsizetype blank = result.line.indexOf(' ');
    const QByteArray keyword = blank < 0 ? result.line : result.line.left(blank);
    for (const VerbText& v : verbs) {
        // Comparing the sizes first keeps "TOPX" or "TO" from matching "TOP".
        if (keyword.size() == qstrlen(v.text) &&
            qstrnicmp(keyword.constData(), v.text, keyword.size()) == 0) {
            result.verb = v.verb;
            // Only the first blank is taken away, so "PASS a b" keeps "a b" whole.
            result.argument = blank < 0 ? QByteArray() : result.line.mid(blank + 1);
            break;
        }
    }
    return result;
}

std::optional<qint64> Pop3CommandParser::messageNumber(const QByteArray& argument) {
    qsizetype i = skipBlanks(argument, 0);
    const auto n = readNumber(argument, i);
    // The number must reach the end of the text: " 12 " gives 12, "1abc" stops at the "a" and
    // gives nothing. 0 passes, so the caller has to check the range.
    if (!n || skipBlanks(argument, i) != argument.size())
        return std::nullopt;
    return n;
}

std::optional<Pop3CommandParser::TopArguments> Pop3CommandParser::topArguments(const QByteArray& argument) {
    qsizetype i = skipBlanks(argument, 0);
    const auto message = readNumber(argument, i);
    if (!message)
        return std::nullopt;
    const qsizetype afterMessage = i;
    i = skipBlanks(argument, i);
    // Without a line count one body line is sent, as this server always did.
    if (i == argument.size())
        return TopArguments{*message, 1};
    // Text follows the number without a blank, as in "5x".
    if (i == afterMessage)
        return std::nullopt;
    const qsizetype countStart = i;
    const auto lines = readNumber(argument, i);
    if (!lines) {
        // A count beyond any message means the whole message.
        while (i < argument.size() && isDigit(argument.at(i)))
            ++i;
        // "1 abc" never moved i and is refused; "1 99999999999" did, and asks for the largest
        // qint64, a value the caller must not add to.
        if (i == countStart || skipBlanks(argument, i) != argument.size())
            return std::nullopt;
        return TopArguments{*message, std::numeric_limits<qint64>::max()};
    }
    if (skipBlanks(argument, i) != argument.size())
        return std::nullopt;
    return TopArguments{*message, *lines};
}

// Expects a line without its line end, as Result::line holds it. The mask is a fixed text, so not
// even the password's length shows.
QByteArray Pop3CommandParser::shownText(const QByteArray& line) {
    const qsizetype blank = line.indexOf(' ');
    const QByteArray keyword = blank < 0 ? line : line.left(blank);
    if (keyword.size() == 4 && qstrnicmp(keyword.constData(), "PASS", 4) == 0)
        return QByteArrayLiteral("PASS **PRIVATE**\r\n");
    return line + "\r\n";
}

} // namespace postwarden
