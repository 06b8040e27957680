#include "filtering/clsB64.h"

#include "utilities/WholeFile.h"

#include <QFile>

namespace postwarden {

void clsB64::Init() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    m_decode.fill(0);
    for (int i = 0; i < 64; ++i) {
        m_encode[i] = static_cast<std::uint8_t>(alphabet[i]);
        m_decode[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
}

bool clsB64::Load(const QString& strPathName, Bytes& aryOut) const {
    QFile file(strPathName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    aryOut.assign(content.begin(), content.end());
    return true;
}

bool clsB64::Save(const Bytes& aryIn, const QString& strPathName) const {
    // Written whole, or not at all: the old file stays as it was when the new one cannot be.
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char*>(aryIn.data()),
                                                       static_cast<qsizetype>(aryIn.size()));
    return WholeFile::write(strPathName, content);
}

void clsB64::StrToAry(const QString& strIn, Bytes& aryOut) const {
    const QByteArray bytes = strIn.toLatin1();
    aryOut.assign(bytes.begin(), bytes.end());
}

void clsB64::AryToStr(const Bytes& aryIn, QString& strOut) const {
    strOut = QString::fromLatin1(reinterpret_cast<const char*>(aryIn.data()),
                                 static_cast<qsizetype>(aryIn.size()));
}

void clsB64::Encode(const Bytes& aryIn, Bytes& aryOut) const {
    const std::size_t n = aryIn.size();
    const std::size_t full = n - n % 3;
    aryOut.clear();
    aryOut.reserve(full / 3 * 4 + (n % 3 ? 4 : 0));
    for (std::size_t i = 0; i < full; i += 3) {
        const std::uint8_t b0 = aryIn[i], b1 = aryIn[i + 1], b2 = aryIn[i + 2];
        aryOut.push_back(m_encode[b0 >> 2]);
        aryOut.push_back(m_encode[((b0 << 4) & 63) | (b1 >> 4)]);
        aryOut.push_back(m_encode[((b1 << 2) & 63) | (b2 >> 6)]);
        aryOut.push_back(m_encode[b2 & 63]);
    }
    if (n % 3 == 1) {
        const std::uint8_t b0 = aryIn[full];
        aryOut.push_back(m_encode[b0 >> 2]);
        aryOut.push_back(m_encode[(b0 << 4) & 63]);
        aryOut.push_back('=');
        aryOut.push_back('=');
    } else if (n % 3 == 2) {
        const std::uint8_t b0 = aryIn[full], b1 = aryIn[full + 1];
        aryOut.push_back(m_encode[b0 >> 2]);
        aryOut.push_back(m_encode[((b0 << 4) & 63) | (b1 >> 4)]);
        aryOut.push_back(m_encode[(b1 << 2) & 63]);
        aryOut.push_back('=');
    }
}

void clsB64::Decode(const Bytes& aryIn, Bytes& aryOut) const {
    const std::size_t n = aryIn.size();
    if (n == 0)
        return;
    std::size_t complete = n;
    int paddedBytes = 0;
    if (aryIn[n - 1] == '=') {
        // A padded group needs four symbols; a shorter tail cannot stand for a byte and is dropped.
        complete = n >= 4 ? n - 4 : 0;
        if (n >= 4)
            paddedBytes = aryIn[n - 2] == '=' ? 1 : 2;
    }
    // Symbols beyond the last whole group of four (a line with a stray trailing blank) are dropped.
    complete -= complete % 4;
    aryOut.clear();
    aryOut.reserve(complete / 4 * 3 + static_cast<std::size_t>(paddedBytes));
    const auto value = [this, &aryIn](std::size_t i) { return m_decode[aryIn[i]]; };
    for (std::size_t i = 0; i < complete; i += 4) {
        const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        aryOut.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        aryOut.push_back(static_cast<std::uint8_t>(((b << 4) & 255) | (c >> 2)));
        aryOut.push_back(static_cast<std::uint8_t>(((c << 6) & 255) | d));
    }
    if (paddedBytes > 0) {
        const std::size_t i = n - 4;
        const int a = value(i), b = value(i + 1), c = value(i + 2);
        aryOut.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        if (paddedBytes == 2)
            aryOut.push_back(static_cast<std::uint8_t>(((b << 4) & 255) | (c >> 2)));
    }
}

void clsB64::Span(const Bytes& aryIn, QList<QString>& aryOut, int& SpanSize,
                  const QString& SpanSeparator) const {
    if (SpanSize <= 0)
        SpanSize = defaultSpanSize;
    aryOut.clear();
    const std::size_t size = static_cast<std::size_t>(SpanSize);
    for (std::size_t start = 0; start < aryIn.size(); start += size) {
        const std::size_t len = std::min(size, aryIn.size() - start);
        QString line = QString::fromLatin1(reinterpret_cast<const char*>(aryIn.data() + start),
                                           static_cast<qsizetype>(len));
        if (len == size)
            line += SpanSeparator;
        aryOut.append(line);
    }
}

void clsB64::Unspan(const QList<QString>& aryIn, Bytes& aryOut, int& SpanSize,
                    const QString& SpanSeparator) const {
    if (SpanSize <= 0)
        SpanSize = defaultSpanSize;
    aryOut.clear();
    for (const QString& line : aryIn) {
        const qsizetype cut = SpanSeparator.isEmpty() ? -1 : line.indexOf(SpanSeparator);
        const QByteArray bytes = (cut < 0 ? line : line.left(cut)).toLatin1();
        aryOut.insert(aryOut.end(), bytes.begin(), bytes.end());
    }
}

} // namespace postwarden
