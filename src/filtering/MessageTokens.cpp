#include "filtering/MessageTokens.h"

#include "filtering/MessageContext.h"

#include <QByteArrayView>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace postwarden {

namespace {

// The time stamp the header scan records; the tokens never look at it.
const QString noTime = QStringLiteral("1/1/2000 12:00:00 AM");
// Header fields whose words tell how and by what a message was written.
constexpr QByteArrayView tellingFields[] = {
    "content-type", "x-mailer",   "user-agent", "content-transfer-encoding",
    "precedence",   "x-priority", "importance", "mime-version"};
constexpr int wordsPerField = 8;
// The part of a telling field whose words are taken.
constexpr qsizetype fieldWordsLength = 200;
constexpr qsizetype longestFieldName = 40;
constexpr qsizetype longestHost = 80;
// The part of a Received field looked at.
constexpr qsizetype longestHop = 1000;
constexpr int linksPerMessage = 100;
constexpr int tagsPerMessage = 300;
constexpr qsizetype longestTagName = 12;
// A '<' opens a tag only when its '>' comes this close.
constexpr qsizetype longestTag = 2000;
constexpr int hopsPerMessage = 8;

// What each byte can be part of.
enum ByteKind : unsigned char {
    wordByte = 1,    // letters, digits, bytes past ASCII and $ ' - . !
    edgeByte = 2,    // the punctuation trimmed off either end of a word: . - ' !
    hostByte = 4,    // letters, digits, . and -
    capitalByte = 8, // A to Z
    smallByte = 16,  // a to z
    markupByte = 32, // what opens an escape or a tag in a body: = <
};
constexpr std::array<unsigned char, 256> byteKinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        const bool edge = c == '.' || c == '-' || c == '\'' || c == '!';
        unsigned char k = 0;
        if (letter || digit || c >= 0x80 || edge || c == '$')
            k |= wordByte;
        if (edge)
            k |= edgeByte;
        if (letter || digit || c == '.' || c == '-')
            k |= hostByte;
        if (c >= 'A' && c <= 'Z')
            k |= capitalByte;
        if (c >= 'a' && c <= 'z')
            k |= smallByte;
        if (c == '=' || c == '<')
            k |= markupByte;
        kinds[std::size_t(c)] = k;
    }
    return kinds;
}();

bool is(char c, unsigned char kinds) {
    return byteKinds[static_cast<unsigned char>(c)] & kinds;
}
constexpr unsigned char letterByte = capitalByte | smallByte;
// Each byte with ASCII capitals in lower case.
constexpr std::array<char, 256> lowered = [] {
    std::array<char, 256> bytes{};
    for (int c = 0; c < 256; ++c)
        bytes[std::size_t(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return bytes;
}();

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The first `c` in `text` at or after `from`, or -1. (QByteArrayView::indexOf takes a detour
// through its search for strings.)
qsizetype find(QByteArrayView text, char c, qsizetype from = 0) {
    if (from >= text.size())
        return -1;
    const void* const at = std::memchr(text.data() + from, c, std::size_t(text.size() - from));
    return at ? static_cast<const char*>(at) - text.data() : -1;
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A word of a text, in lower case, in the buffer of the reader that found it: after the prefix
// it was read with, and with room for one more byte.
struct Word {
    char* token;
    qsizetype prefix; // bytes
    qsizetype size;   // bytes of the word
    qsizetype bangs;  // '!' right after it
    bool shouted;     // written in capitals: at least shortestWord of them, and no small letter

    QByteArrayView lowered() const { return QByteArrayView(token + prefix, size); }
    QByteArrayView prefixed() const { return QByteArrayView(token, prefix + size); }
    // The prefixed word followed by '!'.
    QByteArrayView prefixedWithBang() const {
        token[prefix + size] = '!';
        return QByteArrayView(token, prefix + size + 1);
    }
};

// Runs of word bytes, trimmed of the punctuation at either end: the words of a text read in
// pieces, without a copy of it. Only the bytes a word of a counted length can hold are kept.
class WordRuns final {
  public:
    // The words are given with `prefix` (at most maxPrefix bytes) before them.
    explicit WordRuns(QByteArrayView prefix) : m_prefix(std::min(prefix.size(), maxPrefix)) {
        std::copy_n(prefix.begin(), m_prefix, m_bytes.begin());
    }

    // Reads `text` from `from` to its end or to the first byte of a kind in `stop`, which is
    // left unread, and returns where it stopped. Each word of a counted length that ends on the
    // way goes to onWord(Word), which returns false to stop.
    template <typename OnWord>
    qsizetype read(QByteArrayView text, qsizetype from, unsigned char stop, OnWord&& onWord) {
        // In locals while reading: a store to m_bytes could change any member.
        qsizetype length = m_length, core = m_core, bangs = m_bangs;
        unsigned char seen = m_seen;
        char* const run = m_bytes.data() + m_prefix;
        const char* const bytes = text.data();
        const qsizetype n = text.size();
        qsizetype i = from;
        for (; i < n; ++i) {
            const char c = bytes[i];
            const unsigned char kind = byteKinds[static_cast<unsigned char>(c)];
            if (kind & stop)
                break;
            if (!(kind & wordByte)) {
                if (length == 0)
                    continue;
                const bool counted =
                    core >= MessageTokens::shortestWord && core <= MessageTokens::longestWord;
                const Word ended{m_bytes.data(), m_prefix, core, bangs, counted && shouted(core, seen)};
                length = core = bangs = seen = 0;
                if (counted && !onWord(ended)) {
                    ++i;
                    break;
                }
                continue;
            }
            if (kind & edgeByte) {
                if (length == 0)
                    continue; // leading punctuation
                bangs += c == '!';
                // Past the longest word the last byte is overwritten: such a run is no word.
                run[std::min(length, MessageTokens::longestWord)] = c;
                ++length;
                continue;
            }
            // Letters, digits and the like, most of a text, taken together.
            qsizetype k = i;
            unsigned char kindK = kind;
            do {
                run[std::min(length, MessageTokens::longestWord)] =
                    lowered[static_cast<unsigned char>(bytes[k])];
                seen |= kindK;
                ++length;
                if (++k == n)
                    break;
                kindK = byteKinds[static_cast<unsigned char>(bytes[k])];
            } while ((kindK & (wordByte | edgeByte | stop)) == wordByte);
            bangs = 0;
            core = length;
            i = k - 1;
        }
        m_length = length;
        m_core = core;
        m_bangs = bangs;
        m_seen = seen;
        return i;
    }
    // The end of the text, which ends the word being read.
    template <typename OnWord> void end(OnWord&& onWord) { read(QByteArrayView(" "), 0, 0, onWord); }

  private:
    // Whether the word of `core` bytes, whose bytes are of the kinds `seen`, was in capitals.
    bool shouted(qsizetype core, unsigned char seen) const {
        if (seen & smallByte || !(seen & capitalByte))
            return false;
        const auto word = m_bytes.begin() + m_prefix;
        const qsizetype capitals = std::count_if(word, word + core, [](char c) {
            return c >= 'a' && c <= 'z'; // capitals, as kept in lower case
        });
        return capitals >= MessageTokens::shortestWord;
    }

    static constexpr qsizetype maxPrefix = 3;
    // The prefix, then the run in lower case: its first longestWord bytes, then its last; then
    // room for a '!'.
    std::array<char, std::size_t(maxPrefix + MessageTokens::longestWord + 2)> m_bytes{};
    qsizetype m_prefix;
    qsizetype m_length = 0;   // bytes of the run since its leading punctuation
    qsizetype m_core = 0;     // of those, up to the last that is not trailing punctuation
    qsizetype m_bangs = 0;    // '!' among the trailing punctuation
    unsigned char m_seen = 0; // the kinds of the run's bytes
};

// A token being put together: a prefix and text in lower case, in a buffer of its own. Every
// token is short (a prefix, and a word, a host name or a field's name and word), and a longer
// one is cut.
class TokenText final {
  public:
    TokenText& clear() {
        m_size = 0;
        return *this;
    }
    TokenText& append(QByteArrayView text) {
        for (const char c : text.first(std::min(text.size(), room())))
            m_bytes[std::size_t(m_size++)] = c;
        return *this;
    }
    TokenText& append(char c) { return append(QByteArrayView(&c, 1)); }
    TokenText& appendLowered(QByteArrayView text) {
        for (const char c : text.first(std::min(text.size(), room())))
            m_bytes[std::size_t(m_size++)] = lower(c);
        return *this;
    }
    QByteArrayView view() const { return QByteArrayView(m_bytes.data(), m_size); }

  private:
    qsizetype room() const { return qsizetype(m_bytes.size()) - m_size; }

    // The longest: "h:", a field name of longestFieldName, ':' and a word with its '!'.
    std::array<char, 128> m_bytes;
    qsizetype m_size = 0;
};

class Collector final {
  public:
    explicit Collector(TokenSet& out) : m_out(out) {}

    bool full() const { return m_out.full(); }
    void add(QByteArrayView token) { m_out.insert(token); }
    // `prefix` and `text` in lower case.
    void addLowered(QByteArrayView prefix, QByteArrayView text) {
        add(m_text.clear().append(prefix).appendLowered(text).view());
    }

    // Words of `text` with `prefix`: runs of word bytes, trimmed of trailing punctuation, in
    // lower case. A run too long to be a word is left out.
    void words(QByteArrayView prefix, QByteArrayView text) {
        const auto onWord = [&](const Word& w) { return word(w); };
        WordRuns runs(prefix);
        runs.read(text, 0, 0, onWord);
        runs.end(onWord);
    }

    // One word; false once the set is full.
    bool word(const Word& w) {
        add(w.prefixed());
        if (w.bangs > 0)
            add(w.prefixedWithBang());
        // A word in capitals reads louder than the same word in small letters.
        if (w.shouted)
            add(m_text.clear().append("c:").append(w.lowered()).view());
        return !full();
    }

    // A host name and the domain above it ("mail.example.com" also gives "example.com").
    void host(QByteArrayView prefix, QByteArrayView h) {
        while (!h.isEmpty() && (h.back() == '.' || h.back() == '-'))
            h.chop(1);
        while (!h.isEmpty() && (h.front() == '.' || h.front() == '-'))
            h = h.sliced(1);
        if (h.isEmpty() || h.size() > longestHost)
            return;
        addLowered(prefix, h);
        const qsizetype last = h.lastIndexOf('.');
        if (last <= 0)
            return;
        const qsizetype second = h.lastIndexOf('.', last - 1);
        if (second >= 0)
            addLowered(prefix, h.sliced(second + 1));
    }

  private:
    TokenSet& m_out;
    TokenText m_text;
};

// The first words of a telling header field, each once, in the order they are written, as
// "h:" tokens of the field.
void fieldWords(QByteArrayView name, QByteArrayView value, Collector& tokens) {
    struct Taken {
        std::array<char, std::size_t(MessageTokens::longestWord) + 1> bytes;
        qsizetype size;
        QByteArrayView view() const { return QByteArrayView(bytes.data(), size); }
    };
    std::array<Taken, wordsPerField> taken;
    int count = 0;
    TokenText text;
    const auto take = [&](QByteArrayView w, bool bang) {
        Taken& next = taken[std::size_t(count)];
        std::copy(w.begin(), w.end(), next.bytes.begin());
        if (bang)
            next.bytes[std::size_t(w.size())] = '!';
        next.size = w.size() + bang;
        const QByteArrayView candidate = next.view();
        if (std::any_of(taken.begin(), taken.begin() + count,
                        [&](const Taken& t) { return t.view() == candidate; }))
            return;
        ++count;
        tokens.add(text.clear().append("h:").append(name).append(':').append(candidate).view());
    };
    const auto onWord = [&](const Word& w) {
        take(w.lowered(), false);
        if (w.bangs > 0 && count < wordsPerField)
            take(w.lowered(), true);
        return count < wordsPerField;
    };
    WordRuns runs("");
    runs.read(value.first(std::min(value.size(), fieldWordsLength)), 0, 0, onWord);
    if (count < wordsPerField)
        runs.end(onWord);
}

// An HTML tag starting at `at` in the body: its name (up to a few letters and digits, empty
// for "</>") and the '>' that closes it.
struct Tag {
    qsizetype name;
    qsizetype nameEnd;
    qsizetype close;
};
std::optional<Tag> tagAt(QByteArrayView body, qsizetype at) {
    const qsizetype n = body.size();
    if (body[at] != '<' || at + 1 >= n || !(is(body[at + 1], letterByte) || body[at + 1] == '/'))
        return std::nullopt;
    const qsizetype close = find(body.first(std::min(n, at + longestTag)), '>', at + 1);
    if (close < 0)
        return std::nullopt;
    const qsizetype name = at + 1 + (body[at + 1] == '/');
    qsizetype k = name;
    while (k < close && (is(body[k], letterByte) || isDigit(body[k])) && k - name < longestTagName)
        ++k;
    return Tag{name, k, close};
}

// The names of the body's HTML tags, as "t:" tokens.
void bodyTags(QByteArrayView body, Collector& tokens) {
    int tags = 0;
    qsizetype i = 0;
    while (tags < tagsPerMessage && !tokens.full()) {
        i = find(body, '<', i);
        if (i < 0)
            return;
        const std::optional<Tag> tag = tagAt(body, i);
        if (!tag) {
            ++i;
            continue;
        }
        if (tag->nameEnd > tag->name) {
            ++tags;
            tokens.addLowered("t:", body.sliced(tag->name, tag->nameEnd - tag->name));
        }
        i = tag->close + 1;
    }
}

// The body's words as a reader sees them: quoted-printable soft breaks joined and its escapes
// decoded, HTML tags taken out, so that "vi=\r\nagra" and "<b>vi</b>agra" read as the words
// they show. A tag's attributes still count as words (link texts, alt texts, colours).
void bodyWords(QByteArrayView body, Collector& tokens) {
    const auto onWord = [&](const Word& w) { return tokens.word(w); };
    WordRuns runs("w:");
    const auto readByte = [&](char c) { runs.read(QByteArrayView(&c, 1), 0, 0, onWord); };
    const qsizetype n = body.size();
    qsizetype i = 0;
    while (!tokens.full()) {
        // The text up to the next '=' or '<'.
        i = runs.read(body, i, markupByte, onWord);
        if (i >= n || tokens.full())
            break;
        const char c = body[i];
        if (c == '=' && i + 1 < n) {
            if (body[i + 1] == '\r' && i + 2 < n && body[i + 2] == '\n') {
                i += 3;
                continue;
            }
            if (body[i + 1] == '\n') {
                i += 2;
                continue;
            }
            if (i + 2 < n) {
                const int hi = hexValue(body[i + 1]);
                const int lo = hexValue(body[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    readByte(static_cast<char>(hi * 16 + lo));
                    i += 3;
                    continue;
                }
            }
        }
        if (c == '<') {
            if (const std::optional<Tag> tag = tagAt(body, i)) {
                readByte(' ');
                runs.read(body.sliced(tag->nameEnd, tag->close - tag->nameEnd), 0, 0, onWord);
                readByte(' ');
                i = tag->close + 1;
                continue;
            }
        }
        readByte(c);
        ++i;
    }
    runs.end(onWord);
}

// The hosts of the links in the text: what follows "http://" or "https://", in any letter
// case, up to the first byte that cannot be part of a host name. Each "://" is found, then
// the scheme before it is read.
void linkHosts(QByteArrayView text, Collector& tokens) {
    const auto schemeAt = [&](qsizetype at, QByteArrayView scheme) {
        if (at < 0)
            return false;
        for (qsizetype k = 0; k < scheme.size(); ++k)
            if (lower(text[at + k]) != scheme[k])
                return false;
        return true;
    };
    const qsizetype n = text.size();
    int links = 0;
    qsizetype from = 0;
    qsizetype colon = -1;
    while (links < linksPerMessage && !tokens.full()) {
        colon = find(text, ':', colon + 1);
        if (colon < 0)
            return;
        if (colon + 2 >= n || text[colon + 1] != '/' || text[colon + 2] != '/')
            continue;
        if (!(colon - 5 >= from && schemeAt(colon - 5, "https")) &&
            !(colon - 4 >= from && schemeAt(colon - 4, "http")))
            continue;
        // A user part ("http://user@host") is passed over.
        const qsizetype k = colon + 3;
        qsizetype start = k;
        qsizetype end = k;
        while (end < n && end - start <= longestHost && (is(text[end], hostByte) || text[end] == '@')) {
            if (text[end] == '@')
                start = end + 1;
            ++end;
        }
        const QByteArrayView hostName = text.sliced(start, end - start);
        tokens.host("u:", hostName);
        if (!hostName.isEmpty() &&
            std::all_of(hostName.begin(), hostName.end(), [](char c) { return isDigit(c) || c == '.'; }))
            tokens.add("f:link:address");
        ++links;
        from = end;
        colon = std::max(colon, end - 1);
    }
}

QByteArray domainOf(const QString& address) {
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QByteArray() : QStringView(address).sliced(at + 1).toLatin1().toLower();
}

// One Received field, read from `at` in the header block to the end of its folded lines: the
// host it names after "from" and "by" (and the domain above), and the network of each address
// in brackets ("[192.0.2.7]" gives "r:192.0.2" and "r:192.0").
void receivedHop(QByteArrayView block, qsizetype at, Collector& tokens) {
    // Only the field's first longestHop bytes are read, so the search for its end stops there.
    const QByteArrayView looked = block.first(std::min(block.size(), at + longestHop));
    qsizetype end = at;
    while (true) {
        end = find(looked, '\n', end);
        if (end < 0) {
            end = looked.size();
            break;
        }
        if (end + 1 >= block.size() || (block[end + 1] != ' ' && block[end + 1] != '\t'))
            break;
        ++end;
    }
    std::array<char, std::size_t(longestHop)> lowered;
    std::transform(block.begin() + at, block.begin() + end, lowered.begin(), lower);
    const QByteArrayView value(lowered.data(), end - at);
    for (const QByteArrayView keyword : {QByteArrayView("from "), QByteArrayView("by ")}) {
        qsizetype k = value.indexOf(keyword);
        if (k < 0)
            continue;
        k += keyword.size();
        while (k < value.size() && value[k] == ' ')
            ++k;
        qsizetype e = k;
        while (e < value.size() && is(value[e], hostByte))
            ++e;
        if (e - k > 0 && value.sliced(k, e - k).contains('.'))
            tokens.host("r:", value.sliced(k, e - k));
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype open = find(value, '[', from);
        if (open < 0)
            break;
        const qsizetype close = find(value, ']', open);
        if (close < 0 || close - open > 16)
            break;
        // Four parts between the brackets: the first three, and the first two.
        const QByteArrayView address = value.sliced(open + 1, close - open - 1);
        if (address.count('.') == 3) {
            const qsizetype second = find(address, '.', find(address, '.') + 1);
            const qsizetype third = find(address, '.', second + 1);
            tokens.addLowered("r:", address.first(third));
            tokens.addLowered("r:", address.first(second));
        }
        from = close;
    }
}

// The header block's fields: the words of a few, their hops, and facts about them.
void headerFacts(const MessageContext& message, const QByteArray& from, Collector& tokens) {
    const MessageHeaders& h = message.headers;
    const QByteArrayView headerText(message.body.headerText);
    const QByteArrayView block = headerText.first(std::min(headerText.size(), MessageTokens::headerLimit));
    int received = 0;
    QByteArray messageIdDomain;
    qsizetype lineStart = 0;
    std::array<char, std::size_t(longestFieldName)> nameBytes;
    while (lineStart < block.size()) {
        qsizetype lineEnd = find(block, '\n', lineStart);
        if (lineEnd < 0)
            lineEnd = block.size();
        const qsizetype at = lineStart;
        const QByteArrayView line = block.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.isEmpty() || line.front() == ' ' || line.front() == '\t')
            continue;
        const qsizetype colon = find(line.first(std::min(line.size(), longestFieldName + 1)), ':');
        if (colon <= 0)
            continue;
        std::transform(line.begin(), line.begin() + colon, nameBytes.begin(), lower);
        const QByteArrayView name(nameBytes.data(), colon);
        if (name.contains(' '))
            continue;
        const QByteArrayView value = line.sliced(colon + 1);
        if (name == "received" && received++ < hopsPerMessage)
            receivedHop(block, at + colon + 1, tokens);
        if (name == "message-id") {
            const qsizetype atSign = value.lastIndexOf('@');
            if (atSign >= 0) {
                const QByteArrayView rest = value.sliced(atSign + 1);
                qsizetype k = 0;
                while (k < rest.size() && is(rest[k], hostByte))
                    ++k;
                messageIdDomain = rest.first(k).toByteArray().toLower();
            }
        }
        if (std::find(std::begin(tellingFields), std::end(tellingFields), name) != std::end(tellingFields))
            fieldWords(name, value, tokens);
    }
    TokenText fact;
    tokens.add(fact.clear().append("f:received:").append(char('0' + std::min(received, 8))).view());
    if (from.isEmpty())
        tokens.add("f:nofromdomain");
    if (!messageIdDomain.isEmpty() && !from.isEmpty())
        tokens.add(messageIdDomain.endsWith(from) || from.endsWith(messageIdDomain) ? "f:msgid:sender"
                                                                                    : "f:msgid:other");
    if (h.FromAlias.isEmpty())
        tokens.add("f:noalias");
    const QByteArray replyTo = domainOf(h.ReplyTo);
    if (!h.ReplyTo.isEmpty() && replyTo != from)
        tokens.add("f:replyto:other");
    if (!replyTo.isEmpty())
        tokens.host("rt:", replyTo);
    if (const QByteArray returnPath = domainOf(h.ReturnPath); !returnPath.isEmpty()) {
        tokens.host("rp:", returnPath);
        if (returnPath != from)
            tokens.add("f:returnpath:other");
    }
    const QString& topic = h.Topic;
    if (topic == MessageHeaders::blankTopic) {
        tokens.add("f:nosubject");
    } else {
        qsizetype letters = 0;
        qsizetype upper = 0;
        for (const QChar c : topic) {
            if (c.isLetter()) {
                ++letters;
                upper += c.isUpper();
            }
        }
        if (letters >= 6 && upper * 10 >= letters * 8)
            tokens.add("f:subject:caps");
    }
}

} // namespace

TokenSet MessageTokens::fromContext(const MessageContext& message) {
    TokenSet out(maxTokens);
    // Room for the tokens of most messages.
    out.reserve(256, 4096);
    Collector tokens(out);
    const MessageHeaders& h = message.headers;
    if (h.Topic != MessageHeaders::blankTopic)
        tokens.words("s:", h.Topic.toLatin1());
    const QByteArray from = domainOf(h.FromAddress);
    if (!from.isEmpty())
        tokens.host("d:", from);
    headerFacts(message, from, tokens);
    const QByteArrayView body(message.body.bodyText);
    linkHosts(body, tokens);
    bodyTags(body, tokens);
    bodyWords(body, tokens);
    return out;
}

TokenSet MessageTokens::fromMessage(const QByteArray& rawMessage) {
    // A spool file's lines end in CR LF, as the POP3 server sent them; a message from a mail
    // folder or a file may end them in LF alone.
    QByteArray content;
    content.reserve(rawMessage.size() + rawMessage.size() / 32);
    const QByteArrayView raw(rawMessage);
    for (qsizetype from = 0; from < raw.size();) {
        const qsizetype lf = find(raw, '\n', from);
        if (lf < 0) {
            content += raw.sliced(from);
            break;
        }
        content += raw.sliced(from, lf - from);
        content += lf > 0 && raw[lf - 1] == '\r' ? QByteArrayView("\n") : QByteArrayView("\r\n");
        from = lf + 1;
    }
    MessageContext message;
    message.headers.scan(content, noTime);
    message.body.captureContent(content);
    return fromContext(message);
}

} // namespace postwarden
