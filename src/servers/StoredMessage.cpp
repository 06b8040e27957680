#include "servers/StoredMessage.h"

namespace postwarden {

namespace {
const QByteArray crlf("\r\n");
const QByteArray terminator(".\r\n");

// Where the closing "." line starts, or the end of the text when there is none.
qsizetype terminatorStart(const QByteArray& stored) {
    if (stored == terminator)
        return 0;
    if (stored.endsWith("\r\n.\r\n"))
        return stored.size() - terminator.size();
    return stored.size();
}
} // namespace

QByteArray StoredMessage::retrAnswer(const QByteArray& stored) {
    if (terminatorStart(stored) < stored.size())
        return stored;
    // A file cut short still ends the answer properly, so the client never waits for more.
    QByteArray answer = stored;
    if (!answer.isEmpty() && !answer.endsWith(crlf))
        answer += crlf;
    return answer + terminator;
}

QByteArray StoredMessage::missingEnd(const QByteArray& tail, qint64 size) {
    if ((size == terminator.size() && tail == terminator) || tail.endsWith("\r\n.\r\n"))
        return {};
    return (size > 0 && !tail.endsWith(crlf) ? crlf : QByteArray()) + terminator;
}

QByteArray StoredMessage::topAnswer(const QByteArray& stored, qint64 bodyLines) {
    const qsizetype end = terminatorStart(stored);
    const qsizetype statusEnd = stored.indexOf(crlf);
    // The stored status line is skipped; TOP's own "+OK" has gone out already.
    const qsizetype headerStart = (statusEnd < 0 || statusEnd + 2 > end) ? end : statusEnd + 2;

    QByteArray answer;
    qsizetype bodyStart = -1;
    if (headerStart < end && stored.mid(headerStart, 2) == crlf) {
        bodyStart = headerStart + 2; // no headers at all
    } else {
        const qsizetype blank = stored.indexOf("\r\n\r\n", headerStart);
        if (blank >= 0 && blank + 2 <= end) {
            answer = stored.mid(headerStart, blank + 2 - headerStart);
            bodyStart = blank + 4;
        } else {
            answer = stored.mid(headerStart, end - headerStart);
            if (!answer.isEmpty() && !answer.endsWith(crlf))
                answer += crlf;
        }
    }
    answer += crlf;
    if (bodyStart >= 0 && bodyStart < end && bodyLines > 0) {
        qsizetype stop = bodyStart;
        for (qint64 taken = 0; taken < bodyLines && stop < end; ++taken) {
            const qsizetype lineEnd = stored.indexOf(crlf, stop);
            stop = (lineEnd < 0 || lineEnd + 2 > end) ? end : lineEnd + 2;
        }
        answer += stored.mid(bodyStart, stop - bodyStart);
        if (!answer.endsWith(crlf))
            answer += crlf;
    }
    return answer + terminator;
}

} // namespace postwarden
