#include "servers/Pop3CommandParser.h"

#include <array>
#include <limits>

namespace postwarden {

namespace {
struct VerbText {
    const char* text;
    Pop3CommandParser::Verb verb;
};

// The commands are matched exactly, upper case, with the blank where one is shown; the
// first match wins.
constexpr std::array<VerbText, 11> verbs{{
    {"USER ", Pop3CommandParser::Verb::User},
    {"PASS ", Pop3CommandParser::Verb::Pass},
    {"QUIT", Pop3CommandParser::Verb::Quit},
    {"RSET", Pop3CommandParser::Verb::Rset},
    {"STAT", Pop3CommandParser::Verb::Stat},
    {"LIST", Pop3CommandParser::Verb::List},
    {"RETR", Pop3CommandParser::Verb::Retr},
    {"DELE ", Pop3CommandParser::Verb::Dele},
    {"UIDL", Pop3CommandParser::Verb::Uidl},
    {"CAPA", Pop3CommandParser::Verb::Capa},
    {"TOP ", Pop3CommandParser::Verb::Top},
}};

QByteArray withoutLineEnd(QByteArray line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

Pop3CommandParser::Result Pop3CommandParser::parse(const QByteArray& buffer) {
    Result result;
    if (buffer.isEmpty() || buffer.back() != '\n') {
        if (buffer.size() > maxBuffer) {
            result.status = Status::Bad;
            result.bytesUsed = buffer.size();
        }
        return result;
    }
    result.status = Status::Command;
    result.bytesUsed = buffer.size();

    // Stray line ends, blanks and other bytes below "A" in front of a command are dropped.
    qsizetype start = 0;
    while (start < buffer.size() && static_cast<unsigned char>(buffer.at(start)) < 'A')
        ++start;
    const qsizetype lineFeed = buffer.indexOf('\n', start);
    result.line = withoutLineEnd(buffer.mid(start, lineFeed < 0 ? -1 : lineFeed + 1 - start));

    for (const VerbText& v : verbs) {
        if (result.line.startsWith(v.text)) {
            result.verb = v.verb;
            result.argument = result.line.mid(qstrlen(v.text));
            break;
        }
    }
    return result;
}

qint64 Pop3CommandParser::messageNumber(const QByteArray& argument) {
    qsizetype i = 0;
    while (i < argument.size() && argument.at(i) == ' ')
        ++i;
    qint64 n = 0;
    for (; i < argument.size() && argument.at(i) >= '0' && argument.at(i) <= '9'; ++i) {
        n = n * 10 + (argument.at(i) - '0');
        if (n > 999999999)
            return -1;
    }
    return n;
}

std::optional<qint64> Pop3CommandParser::lineCount(const QByteArray& argument) {
    qsizetype i = 0;
    while (i < argument.size() && argument.at(i) == ' ')
        ++i;
    while (i < argument.size() && argument.at(i) != ' ')
        ++i;
    while (i < argument.size() && argument.at(i) == ' ')
        ++i;
    if (i >= argument.size() || argument.at(i) < '0' || argument.at(i) > '9')
        return std::nullopt;
    const qint64 n = messageNumber(argument.mid(i));
    // A count beyond any message means the whole message.
    return n < 0 ? std::numeric_limits<qint64>::max() : n;
}

QByteArray Pop3CommandParser::shownText(const QByteArray& buffer) {
    if (!buffer.contains("PASS "))
        return buffer;
    QByteArray shown;
    qsizetype start = 0;
    while (start < buffer.size()) {
        qsizetype end = buffer.indexOf('\n', start);
        end = end < 0 ? buffer.size() : end + 1;
        const QByteArray line = buffer.mid(start, end - start);
        qsizetype first = 0;
        while (first < line.size() && static_cast<unsigned char>(line.at(first)) < 'A')
            ++first;
        shown += line.mid(first).startsWith("PASS ") ? QByteArray("PASS **PRIVATE**\r\n") : line;
        start = end;
    }
    return shown;
}

} // namespace postwarden
