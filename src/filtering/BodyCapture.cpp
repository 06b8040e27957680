#include "filtering/BodyCapture.h"

#include "filtering/modBase64.h"
#include "utilities/CaseFolding.h"
#include "utilities/TextLineReader.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace postwarden {

namespace {

const QByteArray base64Marker = QByteArrayLiteral("content-transfer-encoding: base64");
constexpr int partHeaderLines = 5;

// Appends within room reserved beforehand: the capture appends a few hundred pieces per message.
void appendBytes(QByteArray& to, QByteArrayView bytes) {
    // An empty view may hold no pointer at all, and memcpy takes none.
    if (bytes.isEmpty())
        return;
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

void appendCapped(QByteArray& to, QByteArrayView bytes, qsizetype cap) {
    appendBytes(to, bytes.first(std::min(bytes.size(), std::max<qsizetype>(0, cap - to.size()))));
}

// The base64 marker in one line that may come in several pieces: the end of each piece is
// kept, so that a marker split between two pieces is still found.
class MarkerSearch final {
  public:
    void startLine() { m_carry.clear(); }
    bool feed(QByteArrayView piece) {
        const qsizetype keep = base64Marker.size() - 1;
        bool found = holdsMarker(piece);
        if (!found && !m_carry.isEmpty()) {
            const QByteArray across = m_carry + piece.first(std::min(piece.size(), keep)).toByteArray();
            found = holdsMarker(across);
        }
        if (piece.size() >= keep) {
            m_carry = piece.last(keep).toByteArray();
        } else {
            m_carry.append(piece);
            m_carry = m_carry.right(keep);
        }
        return found;
    }

  private:
    QByteArray m_carry;
};

// One line of a base64 block, decoded as it arrives. Whole groups of four symbols are decoded
// as soon as they cannot be the line's last (padded) group; the line's end is decoded by the
// codec's own rules, so the result is what decoding the whole line at once would give.
class Base64Line final {
  public:
    explicit Base64Line(qsizetype room) : m_room(std::max<qsizetype>(0, room)) {}

    // False as soon as a decoded byte shows the line is not text.
    bool feed(QByteArrayView piece) {
        m_pending.append(piece);
        if (m_pending.size() < batch + tail)
            return true;
        const qsizetype whole = (m_pending.size() - tail) / 4 * 4;
        // A group of "AAAA" behind keeps the codec from reading the last group as padded.
        QByteArray groups = m_pending.first(whole) + QByteArrayLiteral("AAAA");
        m_pending.remove(0, whole);
        QByteArray decoded = modBase64::decodeBase64Line(groups);
        decoded.chop(3);
        return keep(decoded);
    }
    bool finish() { return keep(modBase64::decodeBase64Line(std::exchange(m_pending, {}))); }
    const QByteArray& decoded() const { return m_decoded; }

  private:
    // The last two groups stay behind until the line ends: the codec treats them by how the
    // line ends.
    static constexpr qsizetype tail = 8;
    static constexpr qsizetype batch = 64 * 1024;

    bool keep(const QByteArray& decoded) {
        if (!isText(decoded))
            return false;
        m_decoded.append(decoded.first(std::min(decoded.size(), m_room - m_decoded.size())));
        return true;
    }

    qsizetype m_room;
    QByteArray m_pending;
    QByteArray m_decoded;
};

} // namespace

QByteArray BodyCapture::asciiLower(const QByteArray& text) {
    return CaseFolding::lowerAscii(text);
}

void BodyCapture::cutBoth() {
    bodyText.truncate(limit);
    bodyJoined.truncate(limit);
}

void BodyCapture::appendBoth(QByteArrayView text, QByteArrayView joined) {
    const auto room = [](const QByteArray& to) { return std::max<qsizetype>(0, limit - to.size()); };
    appendBytes(bodyText, text.first(std::min(text.size(), room(bodyText))));
    appendBytes(bodyJoined, joined.first(std::min(joined.size(), room(bodyJoined))));
}

bool BodyCapture::captureBody(const QString& spoolPath, const FilterNotices& notify) {
    QFile file(spoolPath);
    // A file that cannot be opened reads as an empty one.
    (void)file.open(QIODevice::ReadOnly);
    TextLineReader lines(file);
    if (capture(lines))
        return true;
    if (notify)
        notify({FilterNotice::Kind::MessageHeaderError, spoolPath});
    return false;
}

bool BodyCapture::captureContent(const QByteArray& content) {
    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TextLineReader lines(buffer);
    return capture(lines);
}

bool BodyCapture::capture(TextLineReader& lines) {
    headerText.clear();
    bodyText.clear();
    bodyJoined.clear();
    isAllBase64 = false;
    bodyText.reserve(limit + 2);
    bodyJoined.reserve(limit + 2);

    TextLineReader::Piece piece;
    const auto isEmptyLine = [&piece] { return piece.startsLine && piece.endsLine && piece.text.isEmpty(); };
    MarkerSearch marker;
    while (lines.next(piece)) {
        if (piece.startsLine)
            marker.startLine();
        appendCapped(headerText, piece.text, headerTextLimit);
        if (marker.feed(piece.text))
            isAllBase64 = true;
        if (!piece.endsLine)
            continue;
        appendCapped(headerText, "\r\n", headerTextLimit);
        if (isEmptyLine())
            break;
    }

    if (!isAllBase64) {
        if (!lines.next(piece))
            return false;
        bool partHeader = false;
        for (int number = 1;;) {
            if (piece.startsLine) {
                marker.startLine();
                appendBoth("\r\n", {});
            }
            appendBoth(piece.text, piece.text);
            // A line among the first five is looked at whole: it may hold the part header's marker.
            const bool watched = number <= partHeaderLines;
            if (watched && marker.feed(piece.text)) {
                // A MIME part header at the start of the body: its base64 part follows it.
                partHeader = true;
                break;
            }
            // A full text is cut at the end of its line; reading stops early only once both
            // texts are full and the line cannot hold the marker.
            if (bodyText.size() >= limit && (piece.endsLine || (!watched && bodyJoined.size() >= limit))) {
                cutBoth();
                return true;
            }
            if (piece.endsLine)
                ++number;
            if (!lines.next(piece))
                return true;
        }
        if (!partHeader)
            return true;
        isAllBase64 = true;
        bodyText.clear();
        bodyJoined.clear();
        // The rest of the marker's line, then the part header up to its empty line.
        while (!piece.endsLine && lines.next(piece)) {
        }
        while (lines.next(piece) && !isEmptyLine()) {
        }
    }

    // Base64 ignores line breaks, so the encoded text may start after empty lines: spam often
    // puts a second empty line under the part header. Without this the block would end before
    // it began, and the tests would read the undecoded base64.
    bool more = lines.next(piece);
    while (more && isEmptyLine())
        more = lines.next(piece);
    for (; more; more = lines.next(piece)) {
        if (isEmptyLine()) {
            bodyText += "\r\n";
            // The rest of the message after the base64 block, as it stands.
            while (lines.next(piece)) {
                appendBoth(piece.text, piece.text);
                if (bodyText.size() >= limit && (piece.endsLine || bodyJoined.size() >= limit)) {
                    cutBoth();
                    break;
                }
            }
            return true;
        }
        // One encoded line, decoded in pieces: only what can still fit in the texts is kept,
        // but every piece must be text for the line to count.
        Base64Line line(limit - bodyText.size());
        for (;;) {
            if (!line.feed(piece.text)) {
                isAllBase64 = false;
                return true;
            }
            if (piece.endsLine || !lines.next(piece))
                break;
        }
        if (!line.finish()) {
            isAllBase64 = false;
            return true;
        }
        appendBoth(line.decoded(), line.decoded());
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

// The first prefix the needle stands right after in the text, with the needle; empty when it
// stands after none of them.
template <std::size_t Count>
QByteArray followsAny(const QByteArray& text, std::string_view needle,
                      const std::string_view (&prefixes)[Count]) {
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    for (const char* at = begin; at < end;) {
        const auto* found =
            static_cast<const char*>(::memmem(at, std::size_t(end - at), needle.data(), needle.size()));
        if (!found)
            return {};
        const std::size_t before = std::size_t(found - begin);
        for (const std::string_view prefix : prefixes) {
            if (prefix.size() <= before &&
                std::memcmp(found - prefix.size(), prefix.data(), prefix.size()) == 0)
                return QByteArray(prefix.data(), qsizetype(prefix.size())) +
                       QByteArray(needle.data(), qsizetype(needle.size()));
        }
        at = found + 1;
    }
    return {};
}

// The needle when it stands in the text; empty when it does not.
QByteArray holds(const QByteArray& text, std::string_view needle) {
    if (::memmem(text.constData(), std::size_t(text.size()), needle.data(), needle.size()) == nullptr)
        return {};
    return QByteArray(needle.data(), qsizetype(needle.size()));
}

} // namespace

// The patterns "<script", "</script", "vbscript", "jscript", "javascript" and "<iframe". All
// but the last end in "script": one search finds those, and what stands before it tells which.
QByteArray BodyCapture::scriptPatternIn(const QByteArray& text) {
    static constexpr std::string_view before[] = {"<", "</", "vb", "j", "java"};
    QByteArray found = followsAny(text, "script", before);
    return found.isEmpty() ? holds(text, "<iframe") : found;
}

// The patterns src=3d"http, src="http, src = 3d"http, src = "http, the same four with
// background for src, class= and <iframe ("3D" is the quoted-printable form of the equals
// sign). The eight attributes all end in "http, searched for once.
QByteArray BodyCapture::offsitePatternIn(const QByteArray& text) {
    static constexpr std::string_view attributes[] = {"src=3d",          "src=",          "src = 3d",
                                                      "src = ",          "background=3d", "background=",
                                                      "background = 3d", "background = "};
    if (QByteArray found = followsAny(text, "\"http", attributes); !found.isEmpty())
        return found;
    if (QByteArray found = holds(text, "class="); !found.isEmpty())
        return found;
    return holds(text, "<iframe");
}

} // namespace postwarden
