#include "filtering/MessageHeaders.h"

#include "platform/Clock.h"
#include "utilities/Blanks.h"
#include "utilities/LogFile.h"

#include <QFile>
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
    *this = MessageHeaders();
    Size = QString::number(content.size());

    // Lines end at CR or CR LF; a byte 26 ends the readable text. Lines are read in place.
    const qsizetype eof = content.indexOf('\x1a');
    const qsizetype n = eof < 0 ? content.size() : eof;
    const char* const text = content.constData();
    qsizetype start = 0;
    bool stoppedAtEmptyLine = false;
    while (start < n) {
        const auto* cr = static_cast<const char*>(std::memchr(text + start, '\r', std::size_t(n - start)));
        const qsizetype end = cr ? cr - text : n;
        const QByteArrayView line(text + start, end - start);
        start = cr ? end + 1 : n;
        if (cr && start < n && text[start] == '\n')
            ++start;

        // The header ends at an empty line only once a From and a Date line were met; before
        // that the scan goes on into the body.
        if (line.isEmpty() && !FromAddress.isEmpty() && !TimeDate.isEmpty()) {
            stoppedAtEmptyLine = true;
            break;
        }
        headerText.append(line);

        if (startsWithName(line, "from:", 5)) {
            takeAddress(FromAddress, line.sliced(5));
        } else if (startsWithName(line, "reply-to:", 9)) {
            takeAddress(ReplyTo, line.sliced(9));
        } else if (startsWithName(line, "return-path:", 12)) {
            takeAddress(ReturnPath, line.sliced(12));
        } else if (startsWithName(line, "subject:", 8)) {
            Topic = Blanks::trim(QString::fromLatin1(line.sliced(8)));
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

bool MessageHeaders::readHeaders(const QString& path, const Clock& clock, LogFile& log) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray content = opened ? file.readAll() : QByteArray();
    const bool complete = opened && file.error() == QFileDevice::NoError;
    file.close();
    takeHeaders(content, clock, log);
    return complete;
}

void MessageHeaders::takeHeaders(const QByteArray& content, const Clock& clock, LogFile& log) {
    scan(content, clock.generalDateTime());
    log.writeLog(FromAddress + QStringLiteral("\r\n") + Topic + QStringLiteral("\r\n"));
}

} // namespace postwarden
