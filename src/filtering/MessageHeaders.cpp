#include "filtering/MessageHeaders.h"

#include "platform/Clock.h"
#include "utilities/Blanks.h"
#include "utilities/LogFile.h"
#include "utilities/TextLineReader.h"
#include "utilities/TextWriter.h"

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

// Blanks, and only blanks, off both ends.
QByteArrayView trimBlanks(QByteArrayView text) {
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

} // namespace

void MessageHeaders::takeAddress(QString& field, QByteArrayView rest) {
    QByteArrayView value = trimBlanks(rest);
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        QByteArrayView alias = trimBlanks(value.first(open));
        // A display name written as a quoted string loses its quotes. (An alias, once taken,
        // holds no quote: the step does nothing to one set by an earlier line.)
        if (const qsizetype quote = alias.indexOf('"'); quote >= 0) {
            alias = alias.sliced(quote + 1);
            if (const qsizetype second = alias.indexOf('"'); second >= 0)
                alias.truncate(second);
        }
        FromAlias = QString::fromLatin1(alias);
        value = trimBlanks(value.sliced(open + 1));
    }
    const qsizetype close = value.indexOf('>');
    if (close >= 0)
        value.truncate(close);
    field = QString::fromLatin1(value);
}

void MessageHeaders::scan(const QByteArray& content, const QString& now) {
    TextLineReader lines{QByteArrayView(content)};
    scan(lines, content.size(), now);
}

void MessageHeaders::scan(TextLineReader& lines, qint64 size, const QString& now) {
    *this = MessageHeaders();
    Size = QString::number(size);

    bool stoppedAtEmptyLine = false;
    // A line that comes in several pieces is put together here; one that comes whole is looked
    // at where it stands.
    QByteArray pieces;
    TextWriter header(headerText, headerTextLimit, 4 * 1024);
    TextLineReader::Piece piece;
    while (lines.next(piece)) {
        // The empty line that ends the header adds nothing, so every piece can go in as it comes.
        header.append(piece.text);
        QByteArrayView line;
        if (piece.startsLine && piece.endsLine) {
            line = piece.text.first(std::min(piece.text.size(), lineLimit));
        } else {
            if (piece.startsLine)
                pieces.clear();
            if (pieces.size() < lineLimit)
                pieces.append(piece.text.first(std::min(piece.text.size(), lineLimit - pieces.size())));
            if (!piece.endsLine)
                continue;
            line = pieces;
        }

        // The header ends at an empty line only once a From and a Date line were met; before
        // that the scan goes on into the body.
        if (line.isEmpty() && !FromAddress.isEmpty() && !TimeDate.isEmpty()) {
            stoppedAtEmptyLine = true;
            break;
        }

        if (startsWithName(line, "from:", 5)) {
            takeAddress(FromAddress, line.sliced(5));
        } else if (startsWithName(line, "reply-to:", 9)) {
            takeAddress(ReplyTo, line.sliced(9));
        } else if (startsWithName(line, "return-path:", 12)) {
            takeAddress(ReturnPath, line.sliced(12));
        } else if (startsWithName(line, "subject:", 8)) {
            Topic = QString::fromLatin1(trimBlanks(line.sliced(8)));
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
