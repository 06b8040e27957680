#include "servers/StoredMessage.h"

#include "servers/TopStream.h"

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

qint64 StoredMessage::answerEnd(const QByteArray& tail, qint64 size) {
    if (size == terminator.size() && tail == terminator)
        return 0;
    if (tail.endsWith("\r\n.\r\n"))
        return size - terminator.size();
    return size;
}

QByteArray StoredMessage::topAnswer(const QByteArray& stored, qint64 bodyLines) {
    TopStream top(bodyLines);
    QByteArray answer = top.feed(QByteArrayView(stored).first(terminatorStart(stored)));
    return answer + top.finish();
}

} // namespace postwarden
