#include "application/VCardBook.h"

#include "application/ImportText.h"
#include "application/TextLineCursor.h"

#include <algorithm>

namespace postwarden {

namespace {

// One content line: [group "."] name *(";" param) ":" value (RFC 6350 3.3).
struct ContentLine {
    QByteArray name; // upper case, without its group
    QByteArray value;
    QByteArray charset;
    bool quotedPrintable = false;
    bool base64 = false;
};

// Where the value starts: after the first colon that is not inside a quoted parameter value.
qsizetype valueColon(QByteArrayView line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

bool isQuotedPrintableLine(QByteArrayView line) {
    const qsizetype colon = valueColon(line);
    return colon > 0 && line.first(colon).toByteArray().toUpper().contains("QUOTED-PRINTABLE");
}

void readParameter(QByteArrayView param, ContentLine& out) {
    const qsizetype eq = param.indexOf('=');
    // Version 2.1 also writes a parameter as its bare value ("QUOTED-PRINTABLE").
    const QByteArray key = (eq < 0 ? QByteArrayView() : param.first(eq)).trimmed().toByteArray().toUpper();
    QByteArrayView value = (eq < 0 ? param : param.sliced(eq + 1)).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.sliced(1, value.size() - 2);
    if (value.size() > 64)
        return; // no encoding or character set has a longer name
    const QByteArray upper = value.toByteArray().toUpper();
    if ((key.isEmpty() || key == "ENCODING") && upper == "QUOTED-PRINTABLE")
        out.quotedPrintable = true;
    else if ((key.isEmpty() || key == "ENCODING") && (upper == "B" || upper == "BASE64"))
        out.base64 = true;
    else if (key == "CHARSET")
        out.charset = value.toByteArray();
}

// The line, when it is one of the properties read here.
std::optional<ContentLine> parse(QByteArrayView line) {
    const qsizetype colon = valueColon(line);
    if (colon <= 0)
        return std::nullopt;
    const QByteArrayView head = line.first(colon);
    qsizetype semicolon = head.indexOf(';');
    if (semicolon < 0)
        semicolon = head.size();
    QByteArrayView name = head.first(semicolon).trimmed();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.sliced(dot + 1);
    if (name.size() > 5)
        return std::nullopt;
    ContentLine out;
    out.name = name.toByteArray().toUpper();
    if (out.name != "BEGIN" && out.name != "END" && out.name != "FN" && out.name != "N" &&
        out.name != "EMAIL")
        return std::nullopt;
    out.value = line.sliced(colon + 1).toByteArray();
    // The parameters, split at semicolons outside quotes, each read as it is found.
    bool quoted = false;
    qsizetype start = semicolon + 1;
    for (qsizetype i = start; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"')
            quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            if (start <= head.size() && i > start)
                readParameter(head.sliced(start, i - start), out);
            start = i + 1;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Quoted-printable (RFC 2045 6.7): "=XX" is a byte; an "=" that is not followed by two hex
// digits stays as it is.
QByteArray fromQuotedPrintable(const QByteArray& value) {
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size()) {
            const int high = hexDigit(value[i + 1]);
            const int low = hexDigit(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(value[i]);
    }
    return out;
}

QString decodeValue(const ContentLine& line) {
    QByteArray raw = line.value;
    if (line.quotedPrintable)
        raw = fromQuotedPrintable(raw);
    else if (line.base64)
        raw = QByteArray::fromBase64(raw.trimmed());
    return ImportText::decode(raw, line.charset);
}

// The text escapes of RFC 6350 3.4: "\\", "\,", "\;", "\n" and "\N"; a line break becomes a
// blank, as a memo is one line.
QString unescape(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar next = text[++i];
            out.append(next == u'n' || next == u'N' ? QChar(u' ') : next);
        } else if (text[i] == u'\r' || text[i] == u'\n') {
            out.append(u' ');
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

// The components of a structured value, split at semicolons that are not escaped.
QList<QString> components(QStringView text) {
    QList<QString> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\') {
            ++i;
        } else if (text[i] == u';') {
            out.append(unescape(text.sliced(start, i - start)).trimmed());
            start = i + 1;
        }
    }
    out.append(unescape(text.sliced(start)).trimmed());
    return out;
}

// N is family; given; additional; prefixes; suffixes. The memo reads it in speaking order.
QString nameFromParts(const QString& value) {
    const QList<QString> parts = components(value);
    QStringList words;
    for (const int i : {3, 1, 2, 0, 4}) {
        if (i < parts.size() && !parts.at(i).isEmpty())
            words.append(parts.at(i));
    }
    return words.join(u' ');
}

struct Card {
    QString formattedName;
    QString structuredName;
    QStringList addresses;
};

void addCard(const Card& card, AddressBookEntries& entries, qsizetype* leftOut) {
    const QString memo = !card.formattedName.isEmpty() ? card.formattedName : card.structuredName;
    for (const QString& address : card.addresses) {
        if (!ImportText::keep(entries, {address, memo}, leftOut))
            return;
    }
}

} // namespace

std::optional<AddressBookEntries> VCardBook::read(const QByteArray& bytes, qsizetype* leftOut) {
    const QByteArray text = ImportText::withoutByteOrderMark(bytes);
    TextLineCursor<QByteArrayView> lines(text);
    AddressBookEntries entries;
    bool anyCard = false;
    int depth = 0;
    Card card;
    QByteArray logical;
    bool pending = false;
    // Whether the line being gathered is quoted-printable; looked up once per line.
    std::optional<bool> logicalIsQuotedPrintable;

    auto handle = [&](QByteArrayView line) {
        const std::optional<ContentLine> content = parse(line);
        if (!content)
            return;
        if (content->name == "BEGIN" && content->value.trimmed().toUpper() == "VCARD") {
            // A card inside a card (a 2.1 AGENT) is read past, not taken.
            if (depth++ == 0) {
                card = Card();
                anyCard = true;
            }
            return;
        }
        if (content->name == "END" && content->value.trimmed().toUpper() == "VCARD") {
            if (depth == 1)
                addCard(card, entries, leftOut);
            depth = std::max(depth - 1, 0);
            return;
        }
        if (depth != 1)
            return;
        if (content->name == "FN") {
            card.formattedName = unescape(decodeValue(*content)).trimmed();
        } else if (content->name == "N") {
            card.structuredName = nameFromParts(decodeValue(*content));
        } else if (content->name == "EMAIL") {
            QString address = unescape(decodeValue(*content)).trimmed();
            if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
                address = address.sliced(7).trimmed();
            if (address.contains(u'@') && card.addresses.size() < ImportText::maxEntries)
                card.addresses.append(address);
        }
    };

    while (!lines.atEnd() && ImportText::readOn(entries, leftOut)) {
        const QByteArrayView line = lines.next();
        if (pending && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            // A folded line goes on after its first blank (RFC 6350 3.2).
            logical.append(line.sliced(1));
            continue;
        }
        if (pending && logical.endsWith('=')) {
            if (!logicalIsQuotedPrintable)
                logicalIsQuotedPrintable = isQuotedPrintableLine(logical);
        }
        if (pending && logical.endsWith('=') && *logicalIsQuotedPrintable) {
            // A quoted-printable soft line break: the value goes on in the next line.
            logical.chop(1);
            logical.append(line);
            continue;
        }
        if (pending)
            handle(logical);
        logical = line.toByteArray();
        logicalIsQuotedPrintable.reset();
        pending = true;
    }
    if (pending && ImportText::readOn(entries, leftOut))
        handle(logical);
    if (!anyCard)
        return std::nullopt;
    return entries;
}

} // namespace postwarden
