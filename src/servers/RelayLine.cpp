#include "servers/RelayLine.h"

namespace postwarden {

namespace {
bool startsWithNoCase(const QByteArray& text, const char* prefix) {
    const qsizetype n = qstrlen(prefix);
    return text.size() >= n && qstrnicmp(text.constData(), prefix, n) == 0;
}
} // namespace

RelayLine::Result RelayLine::inspect(const QByteArray& piece) {
    Result result;
    if (piece.startsWith("QUIT")) {
        result.kind = Kind::Quit;
    } else if (startsWithNoCase(piece, "MAIL FROM:")) {
        result.kind = Kind::MailFrom;
    } else if (startsWithNoCase(piece, "RCPT TO:")) {
        result.kind = Kind::RcptTo;
        const qsizetype start = qstrlen("RCPT TO:");
        qsizetype end = piece.indexOf("\r\n", start);
        if (end < 0)
            end = piece.indexOf('\n', start);
        QByteArray recipient = piece.mid(start, end < 0 ? -1 : end - start).trimmed();
        // Parameters after the bracketed path (RFC 5321 4.1.1.3) are not part of the address.
        if (recipient.startsWith('<')) {
            const qsizetype close = recipient.indexOf('>');
            if (close > 0)
                recipient.truncate(close + 1);
        }
        result.recipient = recipient;
    } else if (startsWithNoCase(piece, "AUTH ")) {
        result.kind = Kind::Auth;
    }
    return result;
}

QByteArray RelayLine::shownText(const QByteArray& piece, Kind kind) {
    return kind == Kind::Auth ? QByteArray("AUTH **PRIVATE**\r\n") : piece;
}

} // namespace postwarden
