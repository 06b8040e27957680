#include "filtering/AddressScan.h"

namespace postwarden {

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Splits at the first three dots; the fourth part is everything after the third.
QStringList splitFour(const QString& address) {
    QStringList parts;
    qsizetype start = 0;
    for (int i = 0; i < 3; ++i) {
        const qsizetype dot = address.indexOf(QLatin1Char('.'), start);
        if (dot < 0)
            return {};
        parts << address.mid(start, dot - start);
        start = dot + 1;
    }
    parts << address.mid(start);
    return parts;
}

} // namespace

QStringList AddressScan::scanCandidates(const QString& text) {
    QStringList candidates;
    const qsizetype n = text.size();
    // The scan never looks back before `base`, the end of the last candidate.
    qsizetype base = 0;
    qsizetype searchFrom = 0;
    while (true) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'), searchFrom);
        if (dot < 0)
            break;
        // The dot pattern of an address: two more dots among the next eight digits and dots.
        int furtherDots = 0;
        for (qsizetype k = dot + 1; k <= dot + 8 && k < n; ++k) {
            const QChar c = text[k];
            if (c == QLatin1Char('.')) {
                if (++furtherDots == 2)
                    break;
            } else if (!isDigit(c)) {
                break;
            }
        }
        if (furtherDots < 2) {
            searchFrom = dot + 1;
            continue;
        }
        qsizetype start = dot;
        while (start > base && isDigit(text[start - 1]))
            --start;
        qsizetype length = 0;
        while (start + length < n && length < candidateLimit &&
               (isDigit(text[start + length]) || text[start + length] == QLatin1Char('.')))
            ++length;
        candidates << text.mid(start, length);
        base = start + length;
        // The character right after the candidate is not searched.
        searchFrom = base + 1;
    }
    return candidates;
}

std::optional<std::array<qsizetype, 3>> AddressScan::addressDots(const QString& candidate) {
    // Each of the four parts is at most three characters long.
    const qsizetype d1 = candidate.indexOf(QLatin1Char('.'));
    if (d1 < 0 || d1 + 1 >= 5)
        return std::nullopt;
    const qsizetype d2 = candidate.indexOf(QLatin1Char('.'), d1 + 1);
    if (d2 < 0 || d2 - d1 > 4)
        return std::nullopt;
    const qsizetype d3 = candidate.indexOf(QLatin1Char('.'), d2 + 1);
    if (d3 < 0 || d3 - d2 > 4 || candidate.size() - d3 - 1 > 3)
        return std::nullopt;
    return std::array<qsizetype, 3>{d1, d2, d3};
}

std::optional<QStringList> AddressScan::addressParts(const QString& candidate) {
    if (!addressDots(candidate))
        return std::nullopt;
    return splitFour(candidate);
}

} // namespace postwarden
