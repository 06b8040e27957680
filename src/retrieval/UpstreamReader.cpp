#include "retrieval/UpstreamReader.h"

#include "retrieval/UidlHistory.h"

#include <QList>
#include <cmath>

namespace postwarden {

namespace {
const QByteArray crlf = QByteArrayLiteral("\r\n");
// The terminating line of a multi-line answer, with the line break before it (RFC 1939, 3).
const QByteArray endOfAnswer = QByteArrayLiteral("\r\n.\r\n");
} // namespace

UpstreamReader::Line UpstreamReader::takeLine(QByteArray& received, QByteArray& line) {
    const qsizetype end = received.indexOf(crlf);
    if (end >= 0) {
        const qsizetype used = end + crlf.size();
        line = received.left(used);
        received.remove(0, used);
        return Line::Taken;
    }
    return received.size() > longestStatusLine ? Line::NotPop3 : Line::Waiting;
}

qint64 UpstreamReader::parseMessageCount(const QByteArray& reply) {
    if (reply.size() <= 4)
        return 0;
    const qsizetype blank = reply.indexOf(' ', 5);
    if (blank < 0)
        return 0;
    const QByteArray field = reply.mid(4, blank - 4);

    // Read the way a decimal number is read from the start of a text.
    qsizetype i = 0;
    while (i < field.size() && (field.at(i) == ' ' || field.at(i) == '\t'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field.at(i) == '+' || field.at(i) == '-'))
        negative = field.at(i++) == '-';
    double value = 0;
    for (; i < field.size() && field.at(i) >= '0' && field.at(i) <= '9'; ++i)
        value = value * 10 + (field.at(i) - '0');
    if (i < field.size() && field.at(i) == '.') {
        double scale = 0.1;
        for (++i; i < field.size() && field.at(i) >= '0' && field.at(i) <= '9'; ++i, scale /= 10)
            value += (field.at(i) - '0') * scale;
    }
    // No mailbox holds anywhere near this many; the cap only keeps the conversion defined.
    value = std::min(std::nearbyint(value), 1e15);
    return static_cast<qint64>(negative ? -value : value);
}

std::optional<QPair<qint64, QByteArray>> UpstreamReader::uidlEntry(const QByteArray& line) {
    const QList<QByteArray> fields = line.trimmed().split(' ');
    bool number = false;
    const qint64 n = fields.value(0).toLongLong(&number);
    if (number && fields.size() == 2 && UidlHistory::isValid(fields.at(1)))
        return QPair<qint64, QByteArray>{n, fields.at(1)};
    return std::nullopt;
}

bool UpstreamReader::offersStls(const QByteArray& line) {
    return line.trimmed().split(' ').value(0).toUpper() == "STLS";
}

UpstreamReader::Step UpstreamReader::feed(QByteArray& received, QByteArray& ready) {
    ready.clear();
    if (!m_statusSeen) {
        const qsizetype end = received.indexOf(crlf);
        if (end < 0)
            return received.size() > longestStatusLine ? Step::NotPop3 : Step::Waiting;
        m_statusSeen = true;
        if (received.startsWith('-'))
            return Step::Refused;
        if (!received.startsWith('+'))
            return Step::NotPop3;
    }
    const qsizetype end = received.indexOf(endOfAnswer);
    if (end >= 0) {
        const qsizetype used = end + endOfAnswer.size();
        ready = received.left(used);
        received.remove(0, used);
        return Step::Complete;
    }
    // The terminating line may straddle two reads: keep its longest possible start.
    const qsizetype keep = endOfAnswer.size() - 1;
    if (received.size() > keep) {
        const qsizetype used = received.size() - keep;
        ready = received.left(used);
        received.remove(0, used);
    }
    return Step::Waiting;
}

} // namespace postwarden
