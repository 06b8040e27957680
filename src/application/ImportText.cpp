#include "application/ImportText.h"

#include <QStringDecoder>

namespace postwarden {

bool ImportText::keep(AddressBookEntries& entries, AddressBookEntry entry, qsizetype* leftOut) {
    if (entries.size() < maxEntries) {
        entries.append(std::move(entry));
        return true;
    }
    if (!leftOut)
        return false;
    ++*leftOut;
    return true;
}

namespace {

bool startsWith(QByteArrayView bytes, const char* prefix, qsizetype n) {
    return bytes.size() >= n && bytes.first(n) == QByteArrayView(prefix, n);
}

// The characters Windows puts at 0x80-0x9F in its Western code page, where Latin-1 has
// control characters; 0 where the code page has none.
constexpr char16_t windows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString windows1252(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const char16_t high = b >= 0x80 && b < 0xA0 ? windows1252High[b - 0x80] : 0;
        out.append(high ? QChar(high) : QChar(b));
    }
    return out;
}

} // namespace

QByteArray ImportText::withoutByteOrderMark(const QByteArray& bytes) {
    if (startsWith(bytes, "\xFF\xFE", 2) || startsWith(bytes, "\xFE\xFF", 2)) {
        const auto encoding = bytes.at(0) == '\xFF' ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder decoder(encoding);
        const QString text = decoder(QByteArrayView(bytes).sliced(2));
        return text.toUtf8();
    }
    if (startsWith(bytes, "\xEF\xBB\xBF", 3))
        return bytes.sliced(3);
    return bytes;
}

QString ImportText::decode(QByteArrayView bytes) {
    if (startsWith(bytes, "\xFF\xFE", 2) || startsWith(bytes, "\xFE\xFF", 2)) {
        QStringDecoder utf16(bytes.at(0) == '\xFF' ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return utf16(bytes.sliced(2));
    }
    if (startsWith(bytes, "\xEF\xBB\xBF", 3))
        bytes = bytes.sliced(3);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QString ImportText::decode(QByteArrayView bytes, const QByteArray& charset) {
    const QByteArray name = charset.trimmed().toLower();
    if (name.isEmpty())
        return decode(bytes);
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252")
        return windows1252(bytes);
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii")
        return QString::fromLatin1(bytes);
    QStringDecoder named(name.constData(), QStringConverter::Flag::Stateless);
    if (named.isValid()) {
        QString text = named(bytes);
        if (!named.hasError())
            return text;
    }
    return decode(bytes);
}

} // namespace postwarden
