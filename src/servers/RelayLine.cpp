#include "servers/RelayLine.h"

#include <QList>

namespace postwarden {

namespace {
bool startsWithNoCase(const QByteArray& text, const char* prefix) {
    const qsizetype n = qstrlen(prefix);
    return text.size() >= n && qstrnicmp(text.constData(), prefix, n) == 0;
}

QByteArray withoutLineEnd(const QByteArray& line) {
    qsizetype end = line.size();
    if (end > 0 && line.at(end - 1) == '\n')
        --end;
    if (end > 0 && line.at(end - 1) == '\r')
        --end;
    return line.left(end);
}

// The keyword alone on its line, any case, blanks after it allowed.
bool isBareVerb(const QByteArray& line, const char* verb) {
    return startsWithNoCase(line, verb) && line.mid(qstrlen(verb)).trimmed().isEmpty();
}
} // namespace

RelayLine::Result RelayLine::inspect(const QByteArray& piece) {
    Result result;
    const QByteArray line = withoutLineEnd(piece);
    if (line.startsWith("QUIT")) {
        result.kind = Kind::Quit;
    } else if (startsWithNoCase(line, "MAIL FROM:")) {
        result.kind = Kind::MailFrom;
    } else if (startsWithNoCase(line, "RCPT TO:")) {
        result.kind = Kind::RcptTo;
        QByteArray recipient = line.mid(qstrlen("RCPT TO:")).trimmed();
        // Parameters after the bracketed path (RFC 5321 4.1.1.3) are not part of the address.
        if (recipient.startsWith('<')) {
            const qsizetype close = recipient.indexOf('>');
            if (close > 0)
                recipient.truncate(close + 1);
        }
        result.recipient = recipient;
    } else if (startsWithNoCase(line, "AUTH ")) {
        result.kind = Kind::Auth;
    } else if (isBareVerb(line, "DATA")) {
        result.kind = Kind::Data;
    } else if (isBareVerb(line, "STARTTLS")) {
        result.kind = Kind::StartTls;
    } else if (startsWithNoCase(line, "BDAT ")) {
        // "BDAT" SP chunk-size [SP "LAST"]
        const QList<QByteArray> words = line.mid(5).trimmed().split(' ');
        bool ok = false;
        const qint64 size = words.value(0).toLongLong(&ok);
        const bool digitsOnly =
            !words.value(0).isEmpty() && words.value(0).at(0) >= '0' && words.value(0).at(0) <= '9';
        if (ok && digitsOnly && size >= 0 && words.size() <= 2 &&
            (words.size() == 1 || qstricmp(words.at(1).constData(), "LAST") == 0)) {
            result.kind = Kind::Bdat;
            result.chunkSize = size;
        }
    }
    return result;
}

QByteArray RelayLine::shownText(const QByteArray& line, Kind kind) {
    return kind == Kind::Auth ? QByteArray("AUTH **PRIVATE**\r\n") : line;
}

} // namespace postwarden
