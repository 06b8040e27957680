// The header scan and the body capture as they were when each read a whole spool file into
// memory at once: the measure the bounded readers are held to. Kept as they stood; not used by
// the program.

#include "support/WholeFileReference.h"

#include "filtering/modBase64.h"
#include "utilities/Blanks.h"
#include "utilities/TextLines.h"

#include <algorithm>
#include <cstring>

namespace postwarden::test {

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

const QByteArray base64Marker = QByteArrayLiteral("content-transfer-encoding: base64");
constexpr int partHeaderLines = 5;

// Appends within room reserved beforehand: the capture appends a few hundred pieces per message.
void appendBytes(QByteArray& to, QByteArrayView bytes) {
    const qsizetype at = to.size();
    to.resize(at + bytes.size());
    std::memcpy(to.data() + at, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether the line holds the base64 marker in any letter case.
bool holdsMarker(QByteArrayView line) {
    const qsizetype last = line.size() - base64Marker.size();
    const char first = base64Marker.front();
    for (qsizetype i = 0; i <= last; ++i) {
        if (lowerAscii(line[i]) != first)
            continue;
        qsizetype k = 1;
        while (k < base64Marker.size() && lowerAscii(line[i + k]) == base64Marker[k])
            ++k;
        if (k == base64Marker.size())
            return true;
    }
    return false;
}

// Decoded bytes above 133 mean the part is a picture or other binary, not text.
bool isText(const QByteArray& decoded) {
    return std::none_of(decoded.begin(), decoded.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 133; });
}

void cutBoth(WholeFileReference::Body& b) {
    b.bodyText.truncate(BodyCapture::limit);
    b.bodyJoined.truncate(BodyCapture::limit);
}

void takeAddress(MessageHeaders& h, QString& field, QByteArrayView rest) {
    QByteArray value = Blanks::trim(rest.toByteArray());
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        h.FromAlias = QString::fromLatin1(Blanks::trim(value.left(open)));
        value = Blanks::trim(value.mid(open + 1));
    }
    const qsizetype close = value.indexOf('>');
    if (close >= 0)
        value.truncate(close);
    // A display name written as a quoted string loses its quotes.
    const qsizetype quote = h.FromAlias.indexOf(QLatin1Char('"'));
    if (quote >= 0) {
        h.FromAlias = h.FromAlias.mid(quote + 1);
        const qsizetype second = h.FromAlias.indexOf(QLatin1Char('"'));
        if (second >= 0)
            h.FromAlias.truncate(second);
    }
    field = QString::fromLatin1(value);
}

void scanHeaders(MessageHeaders& h, const QByteArray& content, const QString& now) {
    h = MessageHeaders();
    h.Size = QString::number(content.size());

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
        if (line.isEmpty() && !h.FromAddress.isEmpty() && !h.TimeDate.isEmpty()) {
            stoppedAtEmptyLine = true;
            break;
        }
        h.headerText.append(line);

        if (startsWithName(line, "from:", 5)) {
            takeAddress(h, h.FromAddress, line.sliced(5));
        } else if (startsWithName(line, "reply-to:", 9)) {
            takeAddress(h, h.ReplyTo, line.sliced(9));
        } else if (startsWithName(line, "return-path:", 12)) {
            takeAddress(h, h.ReturnPath, line.sliced(12));
        } else if (startsWithName(line, "subject:", 8)) {
            h.Topic = Blanks::trim(QString::fromLatin1(line.sliced(8)));
        } else if (startsWithName(line, "date:", 5)) {
            // The header's own value is not read: the record carries the time of reading.
            h.TimeDate = now;
        }
    }

    if (!stoppedAtEmptyLine) {
        if (h.FromAddress.isEmpty())
            h.FromAddress = MessageHeaders::blankAddress;
        if (h.Topic.isEmpty())
            h.Topic = MessageHeaders::blankTopic;
        h.TimeDate = now;
    }
}

bool captureContent(WholeFileReference::Body& b, const QByteArray& content) {
    b.headerText.clear();
    b.bodyText.clear();
    b.bodyJoined.clear();
    b.isAllBase64 = false;

    const QList<QByteArrayView> lines = TextLines::splitViews(content);
    const qsizetype n = lines.size();
    const qsizetype room = std::min(content.size(), BodyCapture::limit) + 2;
    b.headerText.reserve(std::min<qsizetype>(content.size() + 2, 65536));
    b.bodyText.reserve(room);
    b.bodyJoined.reserve(room);
    qsizetype i = 0;
    while (i < n) {
        const QByteArrayView line = lines[i++];
        appendBytes(b.headerText, line);
        appendBytes(b.headerText, "\r\n");
        if (holdsMarker(line))
            b.isAllBase64 = true;
        if (line.isEmpty())
            break;
    }

    if (!b.isAllBase64) {
        if (i >= n)
            return false;
        for (int number = 1; i < n; ++number) {
            const QByteArrayView line = lines[i++];
            if (number <= partHeaderLines && holdsMarker(line)) {
                // A MIME part header at the start of the body: its base64 part follows it.
                b.isAllBase64 = true;
                b.bodyText.clear();
                b.bodyJoined.clear();
                while (i < n && !lines[i++].isEmpty()) {
                }
                break;
            }
            appendBytes(b.bodyText, "\r\n");
            appendBytes(b.bodyText, line);
            appendBytes(b.bodyJoined, line);
            if (b.bodyText.size() >= BodyCapture::limit) {
                cutBoth(b);
                return true;
            }
        }
        if (!b.isAllBase64)
            return true;
    }

    // Base64 ignores line breaks, so the encoded text may start after empty lines: spam often
    // puts a second empty line under the part header. Without this the block would end before
    // it began, and the tests would read the undecoded base64.
    while (i < n && lines[i].isEmpty())
        ++i;
    while (i < n) {
        const QByteArrayView line = lines[i++];
        if (line.isEmpty()) {
            b.bodyText += "\r\n";
            // The rest of the message after the base64 block, as it stands.
            while (i < n) {
                b.bodyText += lines[i];
                b.bodyJoined += lines[i];
                ++i;
                if (b.bodyText.size() >= BodyCapture::limit) {
                    cutBoth(b);
                    break;
                }
            }
            return true;
        }
        const QByteArray decoded = modBase64::decodeBase64Line(line.toByteArray());
        if (!isText(decoded)) {
            b.isAllBase64 = false;
            return true;
        }
        b.bodyText += decoded;
        b.bodyJoined += decoded;
        if (b.bodyText.size() >= BodyCapture::limit) {
            cutBoth(b);
            return true;
        }
    }
    return true;
}

} // namespace

MessageHeaders WholeFileReference::headers(const QByteArray& content, const QString& now) {
    MessageHeaders h;
    scanHeaders(h, content, now);
    return h;
}

WholeFileReference::Body WholeFileReference::body(const QByteArray& content) {
    Body b;
    b.complete = captureContent(b, content);
    return b;
}

} // namespace postwarden::test
