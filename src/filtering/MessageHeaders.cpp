#include "filtering/MessageHeaders.h"

#include "platform/Clock.h"
#include "utilities/Blanks.h"
#include "utilities/LogFile.h"
#include "utilities/TextLineReader.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <cstring>

namespace postwarden {

namespace {

// Whether the line starts with `name` (lower case), ignoring the letter case of the line.
bool startsWithName(QByteArrayView line, const char* name, qsizetype length) {
    if (line.size() < length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

} // namespace

void MessageHeaders::takeAddress(QString& field, QByteArrayView rest) {
    QByteArray value = Blanks::trim(rest.toByteArray());
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        FromAlias = QString::fromLatin1(Blanks::trim(value.left(open)));
        value = Blanks::trim(value.mid(open + 1));
    }
    const qsizetype close = value.indexOf('>');
    if (close >= 0)
        value.truncate(close);
    // A display name written as a quoted string loses its quotes.
    const qsizetype quote = FromAlias.indexOf(QLatin1Char('"'));
    if (quote >= 0) {
        FromAlias = FromAlias.mid(quote + 1);
        const qsizetype second = FromAlias.indexOf(QLatin1Char('"'));
        if (second >= 0)
            FromAlias.truncate(second);
    }
    field = QString::fromLatin1(value);
}

void MessageHeaders::scan(const QByteArray& content, const QString& now) {
    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TextLineReader lines(buffer);
    scan(lines, content.size(), now);
}

void MessageHeaders::scan(TextLineReader& lines, qint64 size, const QString& now) {
    *this = MessageHeaders();
    Size = QString::number(size);

    bool stoppedAtEmptyLine = false;
    QByteArray line;
    TextLineReader::Piece piece;
    while (lines.next(piece)) {
        if (piece.startsLine)
            line.clear();
        if (line.size() < lineLimit)
            line.append(piece.text.first(std::min(piece.text.size(), lineLimit - line.size())));
        // The empty line that ends the header adds nothing, so every piece can go in as it comes.
        if (headerText.size() < headerTextLimit)
            headerText.append(
                piece.text.first(std::min(piece.text.size(), headerTextLimit - headerText.size())));
        if (!piece.endsLine)
            continue;

        // The header ends at an empty line only once a From and a Date line were met; before
        // that the scan goes on into the body.
        if (line.isEmpty() && !FromAddress.isEmpty() && !TimeDate.isEmpty()) {
            stoppedAtEmptyLine = true;
            break;
        }

        if (startsWithName(line, "from:", 5)) {
            takeAddress(FromAddress, QByteArrayView(line).sliced(5));
        } else if (startsWithName(line, "reply-to:", 9)) {
            takeAddress(ReplyTo, QByteArrayView(line).sliced(9));
        } else if (startsWithName(line, "return-path:", 12)) {
            takeAddress(ReturnPath, QByteArrayView(line).sliced(12));
        } else if (startsWithName(line, "subject:", 8)) {
            Topic = Blanks::trim(QString::fromLatin1(QByteArrayView(line).sliced(8)));
        } else if (startsWithName(line, "date:", 5)) {
            // The header's own value is not read: the record carries the time of reading.
            TimeDate = now;
        }
    }

    if (!stoppedAtEmptyLine) {
        if (FromAddress.isEmpty())
            FromAddress = blankAddress;
        if (Topic.isEmpty())
            Topic = blankTopic;
        TimeDate = now;
    }
}

void MessageHeaders::takeHeaders(const QByteArray& content, const Clock& clock, LogFile& log) {
    scan(content, clock.generalDateTime());
    log.writeLog(FromAddress + QStringLiteral("\r\n") + Topic + QStringLiteral("\r\n"));
}

bool MessageHeaders::readHeaders(const QString& path, const Clock& clock, LogFile& log) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    TextLineReader lines(file);
    // A file that cannot be read reads as an empty one.
    scan(lines, opened ? file.size() : 0, clock.generalDateTime());
    const bool complete = opened && !lines.failed();
    log.writeLog(FromAddress + QStringLiteral("\r\n") + Topic + QStringLiteral("\r\n"));
    return complete;
}

} // namespace postwarden
