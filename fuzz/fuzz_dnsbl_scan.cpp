// The blocklist check scans a message's header, text any sender writes, for address candidates.
// Every candidate must be a run of digits and dots found in the text, in order, without overlap,
// at most its limit long; a candidate that has the address shape splits into four short parts.

#include "filtering/AddressScan.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::AddressScan;

namespace {

bool digitOrDot(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
}

void check(const QString& text) {
    const QStringList candidates = AddressScan::scanCandidates(text);
    qsizetype from = 0;
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty() || candidate.size() > AddressScan::candidateLimit)
            std::abort();
        for (QChar c : candidate) {
            if (!digitOrDot(c))
                std::abort();
        }
        const qsizetype at = text.indexOf(candidate, from);
        if (at < 0)
            std::abort();
        from = at + candidate.size();

        const auto parts = AddressScan::addressParts(candidate);
        if (!parts)
            continue;
        if (parts->size() != 4 || parts->join(QLatin1Char('.')) != candidate)
            std::abort();
        for (const QString& part : *parts) {
            if (part.size() > 3)
                std::abort();
        }
    }
    // A text without a dot holds no candidate.
    if (!text.contains(QLatin1Char('.')) && !candidates.isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(QString::fromLatin1(bytes));
    check(QString::fromUtf8(bytes));
    return 0;
}
