#include "filtering/BodyCapture.h"

#include "filtering/ListMatcher.h"
#include "filtering/modBase64.h"
#include "utilities/CaseFolding.h"
#include "utilities/TextLineReader.h"
#include "utilities/TextWriter.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace postwarden {

namespace {

const QByteArray base64Marker = QByteArrayLiteral("content-transfer-encoding: base64");
constexpr int partHeaderLines = 5;

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether the line holds the base64 marker in any letter case. Every marker has its colon at
// the same place, so only the line's colons are looked at.
bool holdsMarker(QByteArrayView line) {
    constexpr qsizetype colonAt = 25; // "content-transfer-encoding" comes before it
    const qsizetype length = base64Marker.size();
    if (line.size() < length)
        return false;
    const char* const data = line.data();
    const char* const last = data + line.size() - (length - colonAt);
    for (const char* colon = data + colonAt;; ++colon) {
        colon = static_cast<const char*>(std::memchr(colon, ':', std::size_t(last - colon + 1)));
        if (!colon)
            return false;
        const char* const start = colon - colonAt;
        qsizetype k = 0;
        while (k < length && lowerAscii(start[k]) == base64Marker[k])
            ++k;
        if (k == length)
            return true;
        if (colon == last)
            return false;
    }
}

// Decoded bytes above 133 mean the part is a picture or other binary, not text.
bool isText(const QByteArray& decoded) {
    return std::none_of(decoded.begin(), decoded.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 133; });
}

// The base64 marker in one line that may come in several pieces: the end of a line's pieces
// so far is kept, so that a marker split between two pieces is still found.
class MarkerSearch final {
  public:
    void startLine() { m_carried = 0; }
    bool feed(QByteArrayView piece, bool endsLine) {
        bool found = holdsMarker(piece);
        if (!found && m_carried > 0) {
            char across[2 * keep];
            const qsizetype taken = std::min(piece.size(), keep);
            std::memcpy(across, m_carry, std::size_t(m_carried));
            if (taken > 0)
                std::memcpy(across + m_carried, piece.data(), std::size_t(taken));
            found = holdsMarker(QByteArrayView(across, m_carried + taken));
        }
        if (!endsLine) {
            // The last `keep` bytes of what came before and of this piece.
            const qsizetype fromPiece = std::min(piece.size(), keep);
            const qsizetype fromCarry = std::min(m_carried, keep - fromPiece);
            std::memmove(m_carry, m_carry + m_carried - fromCarry, std::size_t(fromCarry));
            if (fromPiece > 0)
                std::memcpy(m_carry + fromCarry, piece.data() + piece.size() - fromPiece,
                            std::size_t(fromPiece));
            m_carried = fromCarry + fromPiece;
        }
        return found;
    }

  private:
    static constexpr qsizetype keep = 32; // the marker's length less one
    char m_carry[keep];
    qsizetype m_carried = 0;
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
    TextLineReader lines{QByteArrayView(content)};
    return capture(lines);
}

bool BodyCapture::capture(TextLineReader& lines) {
    headerText.clear();
    bodyText.clear();
    bodyJoined.clear();
    isAllBase64 = false;
    // Room for a full text and the line end that may follow the base64 block; a header mostly
    // takes a few kilobytes.
    TextWriter header(headerText, headerTextLimit, 8 * 1024);
    TextWriter text(bodyText, limit + 2, limit + 2);
    TextWriter joined(bodyJoined, limit + 2, limit + 2);
    // Appends to both texts, never beyond `limit`: what lies beyond would be cut anyway.
    const auto appendBoth = [&](QByteArrayView toText, QByteArrayView toJoined) {
        text.append(toText, limit);
        joined.append(toJoined, limit);
    };
    const auto cutBoth = [&] {
        text.truncate(limit);
        joined.truncate(limit);
    };

    TextLineReader::Piece piece;
    const auto isEmptyLine = [&piece] { return piece.startsLine && piece.endsLine && piece.text.isEmpty(); };
    MarkerSearch marker;
    while (lines.next(piece)) {
        if (piece.startsLine)
            marker.startLine();
        header.append(piece.text);
        if (marker.feed(piece.text, piece.endsLine))
            isAllBase64 = true;
        if (!piece.endsLine)
            continue;
        header.append("\r\n");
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
            if (watched && marker.feed(piece.text, piece.endsLine)) {
                // A MIME part header at the start of the body: its base64 part follows it.
                partHeader = true;
                break;
            }
            // A full text is cut at the end of its line; reading stops early only once both
            // texts are full and the line cannot hold the marker.
            if (text.size() >= limit && (piece.endsLine || (!watched && joined.size() >= limit))) {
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
        text.truncate(0);
        joined.truncate(0);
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
            text.append("\r\n");
            // The rest of the message after the base64 block, as it stands.
            while (lines.next(piece)) {
                appendBoth(piece.text, piece.text);
                if (text.size() >= limit && (piece.endsLine || joined.size() >= limit)) {
                    cutBoth();
                    break;
                }
            }
            return true;
        }
        // One encoded line, decoded in pieces: only what can still fit in the texts is kept,
        // but every piece must be text for the line to count.
        Base64Line line(limit - text.size());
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
        if (text.size() >= limit) {
            cutBoth();
            return true;
        }
    }
    return true;
}

BodyCapture::Lowered BodyCapture::lower(const QByteArray& joined) {
    static const ListMatcher words({QByteArrayLiteral("script"), QByteArrayLiteral("<iframe"),
                                    QByteArrayLiteral("\"http"), QByteArrayLiteral("class=")});
    Lowered lowered;
    lowered.text = asciiLower(joined);
    words.scan(lowered.text, [&lowered](int word, int position) {
        lowered.at[static_cast<std::size_t>(word)].push_back(position);
    });
    return lowered;
}

const BodyCapture::Lowered& BodyCapture::lowered() const {
    if (m_loweredFrom.constData() != bodyJoined.constData() || m_loweredFrom.size() != bodyJoined.size() ||
        m_loweredFrom.isNull() != bodyJoined.isNull()) {
        m_loweredFrom = bodyJoined;
        m_lowered = lower(bodyJoined);
    }
    return m_lowered;
}

namespace {

// The first prefix that a word found at one of these places stands right after, with the
// word; empty when it stands after none of them.
template <std::size_t Count>
QByteArray followsAny(const QByteArray& text, const std::vector<int>& places, std::string_view word,
                      const std::string_view (&prefixes)[Count]) {
    for (const int place : places) {
        const auto before = static_cast<std::size_t>(place);
        for (const std::string_view prefix : prefixes) {
            if (prefix.size() <= before &&
                std::memcmp(text.constData() + before - prefix.size(), prefix.data(), prefix.size()) == 0)
                return QByteArray(prefix.data(), qsizetype(prefix.size())) +
                       QByteArray(word.data(), qsizetype(word.size()));
        }
    }
    return {};
}

// The word when it stands anywhere; empty when it does not.
QByteArray holds(const std::vector<int>& places, std::string_view word) {
    return places.empty() ? QByteArray() : QByteArray(word.data(), qsizetype(word.size()));
}

} // namespace

// The patterns "<script", "</script", "vbscript", "jscript", "javascript" and "<iframe". All
// but the last end in "script": what stands before it tells which.
QByteArray BodyCapture::scriptPatternIn(const Lowered& lowered) {
    static constexpr std::string_view before[] = {"<", "</", "vb", "j", "java"};
    QByteArray found = followsAny(lowered.text, lowered.at[Lowered::Script], "script", before);
    return found.isEmpty() ? holds(lowered.at[Lowered::Iframe], "<iframe") : found;
}

// The patterns src=3d"http, src="http, src = 3d"http, src = "http, the same four with
// background for src, class= and <iframe ("3D" is the quoted-printable form of the equals
// sign). The eight attributes all end in "http.
QByteArray BodyCapture::offsitePatternIn(const Lowered& lowered) {
    static constexpr std::string_view attributes[] = {"src=3d",          "src=",          "src = 3d",
                                                      "src = ",          "background=3d", "background=",
                                                      "background = 3d", "background = "};
    if (QByteArray found = followsAny(lowered.text, lowered.at[Lowered::QuotedHttp], "\"http", attributes);
        !found.isEmpty())
        return found;
    if (QByteArray found = holds(lowered.at[Lowered::Class], "class="); !found.isEmpty())
        return found;
    return holds(lowered.at[Lowered::Iframe], "<iframe");
}

} // namespace postwarden
