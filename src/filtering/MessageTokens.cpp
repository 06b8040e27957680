#include "filtering/MessageTokens.h"

#include "filtering/MessageContext.h"

#include <QByteArrayView>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace postwarden {

namespace {

// The time stamp the header scan records; the tokens never look at it.
const QString noTime = QStringLiteral("1/1/2000 12:00:00 AM");
// Header fields whose words tell how and by what a message was written.
constexpr const char* tellingFields[] = {
    "content-type", "x-mailer",   "user-agent", "content-transfer-encoding",
    "precedence",   "x-priority", "importance", "mime-version"};
constexpr int wordsPerField = 8;
constexpr qsizetype longestFieldName = 40;
constexpr qsizetype longestHost = 80;
constexpr int linksPerMessage = 100;
constexpr int tagsPerMessage = 300;
constexpr int hopsPerMessage = 8;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           c == '$' || c == '\'' || c == '-' || c == '.' || c == '!';
}

bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

class Collector final {
  public:
    explicit Collector(QSet<QByteArray>& out) : m_out(out) {}

    bool full() const { return m_out.size() >= MessageTokens::maxTokens; }
    void add(const QByteArray& token) {
        if (!full())
            m_out.insert(token);
    }

    // Words of `text` with `prefix`: runs of word bytes, trimmed of trailing punctuation, in
    // lower case. A run too long to be a word is left out.
    void words(const char* prefix, QByteArrayView text) {
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n && !full()) {
            while (i < n && !isWordByte(static_cast<unsigned char>(text[i])))
                ++i;
            const qsizetype start = i;
            while (i < n && isWordByte(static_cast<unsigned char>(text[i])))
                ++i;
            word(prefix, text.sliced(start, i - start));
        }
    }

    void word(const char* prefix, QByteArrayView w) {
        while (!w.isEmpty() &&
               (w.front() == '.' || w.front() == '-' || w.front() == '\'' || w.front() == '!'))
            w = w.sliced(1);
        qsizetype bangs = 0;
        while (!w.isEmpty() && (w.back() == '.' || w.back() == '-' || w.back() == '\'' || w.back() == '!')) {
            bangs += w.back() == '!';
            w.chop(1);
        }
        if (w.size() < MessageTokens::shortestWord)
            return;
        QByteArray token(prefix);
        // Longer runs are mostly encoded data or addresses, in good mail and spam alike.
        if (w.size() > MessageTokens::longestWord)
            return;
        const qsizetype at = token.size();
        token += w;
        bool shouted = true;
        qsizetype letters = 0;
        for (qsizetype k = at; k < token.size(); ++k) {
            const char c = token[k];
            if (c >= 'a' && c <= 'z')
                shouted = false;
            letters += (c >= 'A' && c <= 'Z');
            token[k] = lower(c);
        }
        add(token);
        if (bangs > 0)
            add(token + '!');
        // A word in capitals reads louder than the same word in small letters.
        if (shouted && letters >= MessageTokens::shortestWord && m_shouting)
            add(QByteArrayLiteral("c:") + token.sliced(at));
    }

    void setShouting(bool on) { m_shouting = on; }

    // A host name and the domain above it ("mail.example.com" also gives "example.com").
    void host(const char* prefix, QByteArrayView h) {
        while (!h.isEmpty() && (h.back() == '.' || h.back() == '-'))
            h.chop(1);
        while (!h.isEmpty() && (h.front() == '.' || h.front() == '-'))
            h = h.sliced(1);
        if (h.isEmpty() || h.size() > longestHost)
            return;
        QByteArray name = h.toByteArray();
        for (char& c : name)
            c = lower(c);
        add(QByteArray(prefix) + name);
        const qsizetype last = name.lastIndexOf('.');
        if (last <= 0)
            return;
        const qsizetype second = name.lastIndexOf('.', last - 1);
        if (second >= 0)
            add(QByteArray(prefix) + name.mid(second + 1));
    }

  private:
    QSet<QByteArray>& m_out;
    bool m_shouting = true;
};

// The body as words: quoted-printable soft breaks joined and its escapes decoded, HTML tags
// taken out (their names kept as tokens), so that "vi=\r\nagra" and "<b>vi</b>agra" read as
// the words they show.
QByteArray plainBody(const QByteArray& body, Collector& tokens) {
    QByteArray out;
    out.reserve(body.size());
    int tags = 0;
    const qsizetype n = body.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = body[i];
        if (c == '=' && i + 1 < n) {
            if (body[i + 1] == '\r' && i + 2 < n && body[i + 2] == '\n') {
                i += 2;
                continue;
            }
            if (body[i + 1] == '\n') {
                i += 1;
                continue;
            }
            if (i + 2 < n) {
                const int hi = hexValue(body[i + 1]);
                const int lo = hexValue(body[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
        }
        if (c == '<' && i + 1 < n &&
            (isalpha(static_cast<unsigned char>(body[i + 1])) || body[i + 1] == '/')) {
            const qsizetype close = body.indexOf('>', i + 1);
            if (close > 0 && close - i < 2000) {
                qsizetype k = i + 1 + (body[i + 1] == '/');
                const qsizetype nameStart = k;
                while (k < close && isalnum(static_cast<unsigned char>(body[k])) && k - nameStart < 12)
                    ++k;
                if (k > nameStart && tags++ < tagsPerMessage) {
                    QByteArray tag = QByteArrayLiteral("t:") + body.mid(nameStart, k - nameStart);
                    for (char& t : tag)
                        t = lower(t);
                    tokens.add(tag);
                }
                // The attributes' words still count (link texts, alt texts, colours).
                out += ' ';
                out += QByteArrayView(body).sliced(k, close - k);
                out += ' ';
                i = close;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The hosts of the links in the text: what follows "http://" or "https://" up to the first
// byte that cannot be part of a host name.
void linkHosts(const QByteArray& text, Collector& tokens) {
    const QByteArray lowered = text.toLower();
    int links = 0;
    qsizetype from = 0;
    while (links < linksPerMessage) {
        const qsizetype at = lowered.indexOf("http", from);
        if (at < 0)
            break;
        qsizetype k = at + 4;
        if (k < lowered.size() && lowered[k] == 's')
            ++k;
        if (lowered.mid(k, 3) != "://") {
            from = at + 4;
            continue;
        }
        k += 3;
        // A user part ("http://user@host") is passed over.
        qsizetype start = k;
        qsizetype end = k;
        while (end < lowered.size() && end - start <= longestHost &&
               (isHostByte(lowered[end]) || lowered[end] == '@')) {
            if (lowered[end] == '@')
                start = end + 1;
            ++end;
        }
        const QByteArrayView hostName = QByteArrayView(lowered).sliced(start, end - start);
        tokens.host("u:", hostName);
        if (!hostName.isEmpty() && std::all_of(hostName.begin(), hostName.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
            tokens.add(QByteArrayLiteral("f:link:address"));
        ++links;
        from = end;
    }
}

QByteArray domainOf(const QString& address) {
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QByteArray() : address.mid(at + 1).toLatin1().toLower();
}

// One Received field, read from `at` in the header block to the end of its folded lines: the
// host it names after "from" and "by" (and the domain above), and the network of each address
// in brackets ("[192.0.2.7]" gives "r:192.0.2" and "r:192.0").
void receivedHop(const QByteArray& block, qsizetype at, Collector& tokens) {
    qsizetype end = at;
    while (true) {
        end = block.indexOf('\n', end);
        if (end < 0) {
            end = block.size();
            break;
        }
        if (end + 1 >= block.size() || (block[end + 1] != ' ' && block[end + 1] != '\t'))
            break;
        ++end;
    }
    const QByteArray value = block.mid(at, std::min<qsizetype>(end - at, 1000)).toLower();
    for (const char* keyword : {"from ", "by "}) {
        qsizetype k = value.indexOf(keyword);
        if (k < 0)
            continue;
        k += qsizetype(std::strlen(keyword));
        while (k < value.size() && value[k] == ' ')
            ++k;
        qsizetype e = k;
        while (e < value.size() && isHostByte(value[e]))
            ++e;
        if (e - k > 0 && value.sliced(k, e - k).contains('.'))
            tokens.host("r:", QByteArrayView(value).sliced(k, e - k));
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype open = value.indexOf('[', from);
        if (open < 0)
            break;
        const qsizetype close = value.indexOf(']', open);
        if (close < 0 || close - open > 16)
            break;
        const QByteArray address = value.mid(open + 1, close - open - 1);
        const QList<QByteArray> parts = address.split('.');
        if (parts.size() == 4) {
            tokens.add("r:" + parts[0] + '.' + parts[1] + '.' + parts[2]);
            tokens.add("r:" + parts[0] + '.' + parts[1]);
        }
        from = close;
    }
}

// The header block's fields: the words of a few, their hops, and facts about them.
void headerFacts(const MessageContext& message, Collector& tokens) {
    const MessageHeaders& h = message.headers;
    const QByteArray block = message.body.headerText.left(MessageTokens::headerLimit);
    int received = 0;
    QByteArray messageIdDomain;
    qsizetype lineStart = 0;
    while (lineStart < block.size()) {
        qsizetype lineEnd = block.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = block.size();
        const QByteArrayView line = QByteArrayView(block).sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.isEmpty() || line.front() == ' ' || line.front() == '\t')
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || colon > longestFieldName)
            continue;
        QByteArray name = line.first(colon).toByteArray().toLower();
        if (name.contains(' '))
            continue;
        const QByteArrayView value = line.sliced(colon + 1);
        if (name == "received" && received++ < hopsPerMessage)
            receivedHop(block, lineStart - 1 - line.size() + colon + 1, tokens);
        if (name == "message-id") {
            const qsizetype at = value.lastIndexOf('@');
            if (at >= 0) {
                QByteArrayView rest = value.sliced(at + 1);
                qsizetype k = 0;
                while (k < rest.size() && isHostByte(rest[k]))
                    ++k;
                messageIdDomain = rest.first(k).toByteArray().toLower();
            }
        }
        if (std::find(std::begin(tellingFields), std::end(tellingFields), name) != std::end(tellingFields)) {
            QSet<QByteArray> fieldWords;
            Collector fieldTokens(fieldWords);
            fieldTokens.setShouting(false);
            fieldTokens.words("", value.first(std::min<qsizetype>(value.size(), 200)));
            int taken = 0;
            for (const QByteArray& w : std::as_const(fieldWords)) {
                if (taken++ >= wordsPerField)
                    break;
                tokens.add("h:" + name + ':' + w);
            }
        }
    }
    tokens.add(QByteArrayLiteral("f:received:") + QByteArray::number(std::min(received, 8)));
    const QByteArray from = domainOf(h.FromAddress);
    if (from.isEmpty())
        tokens.add(QByteArrayLiteral("f:nofromdomain"));
    if (!messageIdDomain.isEmpty() && !from.isEmpty())
        tokens.add(messageIdDomain.endsWith(from) || from.endsWith(messageIdDomain)
                       ? QByteArrayLiteral("f:msgid:sender")
                       : QByteArrayLiteral("f:msgid:other"));
    if (h.FromAlias.isEmpty())
        tokens.add(QByteArrayLiteral("f:noalias"));
    if (!h.ReplyTo.isEmpty() && domainOf(h.ReplyTo) != from)
        tokens.add(QByteArrayLiteral("f:replyto:other"));
    if (const QByteArray replyTo = domainOf(h.ReplyTo); !replyTo.isEmpty())
        tokens.host("rt:", replyTo);
    if (const QByteArray returnPath = domainOf(h.ReturnPath); !returnPath.isEmpty()) {
        tokens.host("rp:", returnPath);
        if (returnPath != from)
            tokens.add(QByteArrayLiteral("f:returnpath:other"));
    }
    const QString& topic = h.Topic;
    if (topic == MessageHeaders::blankTopic) {
        tokens.add(QByteArrayLiteral("f:nosubject"));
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
            tokens.add(QByteArrayLiteral("f:subject:caps"));
    }
}

} // namespace

QSet<QByteArray> MessageTokens::fromContext(const MessageContext& message) {
    QSet<QByteArray> out;
    Collector tokens(out);
    const MessageHeaders& h = message.headers;
    if (h.Topic != MessageHeaders::blankTopic) {
        tokens.words("s:", h.Topic.toLatin1());
    }
    if (const QByteArray domain = domainOf(h.FromAddress); !domain.isEmpty())
        tokens.host("d:", domain);
    headerFacts(message, tokens);
    linkHosts(message.body.bodyText, tokens);
    tokens.words("w:", plainBody(message.body.bodyText, tokens));
    return out;
}

QSet<QByteArray> MessageTokens::fromMessage(const QByteArray& rawMessage) {
    // A spool file's lines end in CR LF, as the POP3 server sent them; a message from a mail
    // folder or a file may end them in LF alone.
    QByteArray content;
    content.reserve(rawMessage.size() + rawMessage.size() / 32);
    char previous = 0;
    for (const char c : rawMessage) {
        if (c == '\n' && previous != '\r')
            content += '\r';
        content += c;
        previous = c;
    }
    MessageContext message;
    message.headers.scan(content, noTime);
    message.body.captureContent(content);
    return fromContext(message);
}

} // namespace postwarden
