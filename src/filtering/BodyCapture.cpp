#include "filtering/BodyCapture.h"

#include "filtering/modBase64.h"
#include "utilities/CaseFolding.h"
#include "utilities/TextLines.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace postwarden {

namespace {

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

} // namespace

QByteArray BodyCapture::asciiLower(const QByteArray& text) {
    return CaseFolding::lowerAscii(text);
}

void BodyCapture::cutBoth() {
    bodyText.truncate(limit);
    bodyJoined.truncate(limit);
}

bool BodyCapture::captureBody(const QString& spoolPath, const FilterNotices& notify) {
    QFile file(spoolPath);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    return captureBody(spoolPath, content, notify);
}

bool BodyCapture::captureBody(const QString& spoolPath, const QByteArray& content,
                              const FilterNotices& notify) {
    if (captureContent(content))
        return true;
    if (notify)
        notify({FilterNotice::Kind::MessageHeaderError, spoolPath});
    return false;
}

bool BodyCapture::captureContent(const QByteArray& content) {
    headerText.clear();
    bodyText.clear();
    bodyJoined.clear();
    isAllBase64 = false;

    const QList<QByteArrayView> lines = TextLines::splitViews(content);
    const qsizetype n = lines.size();
    const qsizetype room = std::min(content.size(), limit) + 2;
    headerText.reserve(std::min<qsizetype>(content.size() + 2, 65536));
    bodyText.reserve(room);
    bodyJoined.reserve(room);
    qsizetype i = 0;
    while (i < n) {
        const QByteArrayView line = lines[i++];
        appendBytes(headerText, line);
        appendBytes(headerText, "\r\n");
        if (holdsMarker(line))
            isAllBase64 = true;
        if (line.isEmpty())
            break;
    }

    if (!isAllBase64) {
        if (i >= n)
            return false;
        for (int number = 1; i < n; ++number) {
            const QByteArrayView line = lines[i++];
            if (number <= partHeaderLines && holdsMarker(line)) {
                // A MIME part header at the start of the body: its base64 part follows it.
                isAllBase64 = true;
                bodyText.clear();
                bodyJoined.clear();
                while (i < n && !lines[i++].isEmpty()) {
                }
                break;
            }
            appendBytes(bodyText, "\r\n");
            appendBytes(bodyText, line);
            appendBytes(bodyJoined, line);
            if (bodyText.size() >= limit) {
                cutBoth();
                return true;
            }
        }
        if (!isAllBase64)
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
            bodyText += "\r\n";
            // The rest of the message after the base64 block, as it stands.
            while (i < n) {
                bodyText += lines[i];
                bodyJoined += lines[i];
                ++i;
                if (bodyText.size() >= limit) {
                    cutBoth();
                    break;
                }
            }
            return true;
        }
        const QByteArray decoded = modBase64::decodeBase64Line(line.toByteArray());
        if (!isText(decoded)) {
            isAllBase64 = false;
            return true;
        }
        bodyText += decoded;
        bodyJoined += decoded;
        if (bodyText.size() >= limit) {
            cutBoth();
            return true;
        }
    }
    return true;
}

const QByteArray& BodyCapture::loweredJoined() const {
    if (m_loweredFrom.constData() != bodyJoined.constData() || m_loweredFrom.size() != bodyJoined.size() ||
        m_loweredFrom.isNull() != bodyJoined.isNull()) {
        m_loweredFrom = bodyJoined;
        m_loweredJoined = asciiLower(bodyJoined);
    }
    return m_loweredJoined;
}

namespace {

// Whether the needle stands in the text right after one of the prefixes.
template <std::size_t Count>
bool followsAny(const QByteArray& text, std::string_view needle, const std::string_view (&prefixes)[Count]) {
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    for (const char* at = begin; at < end;) {
        const auto* found =
            static_cast<const char*>(::memmem(at, std::size_t(end - at), needle.data(), needle.size()));
        if (!found)
            return false;
        const std::size_t before = std::size_t(found - begin);
        for (const std::string_view prefix : prefixes) {
            if (prefix.size() <= before &&
                std::memcmp(found - prefix.size(), prefix.data(), prefix.size()) == 0)
                return true;
        }
        at = found + 1;
    }
    return false;
}

bool holds(const QByteArray& text, std::string_view needle) {
    return ::memmem(text.constData(), std::size_t(text.size()), needle.data(), needle.size()) != nullptr;
}

} // namespace

// The patterns "<script", "</script", "vbscript", "jscript", "javascript" and "<iframe". All
// but the last end in "script": one search finds those, and what stands before it tells which.
bool BodyCapture::holdsScript(const QByteArray& text) {
    static constexpr std::string_view before[] = {"<", "</", "vb", "j", "java"};
    return followsAny(text, "script", before) || holds(text, "<iframe");
}

// The patterns src=3d"http, src="http, src = 3d"http, src = "http, the same four with
// background for src, class= and <iframe ("3D" is the quoted-printable form of the equals
// sign). The eight attributes all end in "http, searched for once.
bool BodyCapture::holdsOffsiteContent(const QByteArray& text) {
    static constexpr std::string_view attributes[] = {"src=3d",          "src=",          "src = 3d",
                                                      "src = ",          "background=3d", "background=",
                                                      "background = 3d", "background = "};
    return followsAny(text, "\"http", attributes) || holds(text, "class=") || holds(text, "<iframe");
}

} // namespace postwarden
