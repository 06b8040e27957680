// The base64 decoder reads every line of a base64 body as the sender wrote it: any bytes, any
// length. It must never fail, give the length its group rule promises, agree with an independent
// decoder on clean input, and undo the encoder; lines cut by Span join back to the same bytes.

#include "filtering/clsB64.h"
#include "filtering/modBase64.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::clsB64;
using postwarden::modBase64;

namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The decoded length the group rule gives for n symbols.
qsizetype expectedLength(const QByteArray& in) {
    const qsizetype n = in.size();
    if (n == 0)
        return 0;
    if (in.back() == '=') {
        if (n < 4)
            return 0;
        const qsizetype complete = (n - 4) / 4 * 4;
        return complete / 4 * 3 + (in.at(n - 2) == '=' ? 1 : 2);
    }
    return n / 4 * 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray decoded = modBase64::decodeBase64Line(in);
    if (decoded.size() != expectedLength(in))
        std::abort();

    // Clean input, whole groups with only their proper padding: the same bytes as Qt's decoder.
    bool clean = in.size() % 4 == 0;
    for (qsizetype i = 0; clean && i < in.size(); ++i) {
        const bool padding =
            in.at(i) == '=' && i >= in.size() - 2 && (i == in.size() - 1 || in.back() == '=');
        clean = inAlphabet(in.at(i)) || padding;
    }
    if (clean) {
        const auto reference = QByteArray::fromBase64Encoding(in, QByteArray::AbortOnBase64DecodingErrors);
        if (reference && *reference != decoded)
            std::abort();
    }

    // Any odd byte counts as the value 0, exactly as an "A" would.
    if (!in.isEmpty() && in.back() != '=') {
        QByteArray asA = in;
        for (char& c : asA) {
            if (!inAlphabet(c))
                c = 'A';
        }
        if (modBase64::decodeBase64Line(asA) != decoded)
            std::abort();
    }

    clsB64 codec;
    codec.Init();
    const clsB64::Bytes bytes(in.begin(), in.end());
    clsB64::Bytes symbols;
    codec.Encode(bytes, symbols);
    if (symbols.size() != (bytes.size() + 2) / 3 * 4)
        std::abort();
    const QByteArray symbolText(reinterpret_cast<const char*>(symbols.data()), qsizetype(symbols.size()));
    if (symbolText != in.toBase64())
        std::abort();
    clsB64::Bytes back;
    codec.Decode(symbols, back);
    if (back != bytes)
        std::abort();

    // Span and Unspan: the lines join back into the bytes whenever the separator is not in them.
    int spanSize = size > 0 ? data[0] % 80 : 0;
    QList<QString> lines;
    const QString separator = QStringLiteral("\r\n");
    codec.Span(symbols, lines, spanSize, separator);
    if (spanSize <= 0)
        std::abort();
    clsB64::Bytes joined;
    codec.Unspan(lines, joined, spanSize, separator);
    if (joined != symbols)
        std::abort();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i).size() != spanSize + separator.size())
            std::abort();
    }
    return 0;
}
