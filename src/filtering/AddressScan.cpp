#include "filtering/AddressScan.h"

#include <cstring>
#include <type_traits>

namespace postwarden {

namespace {

template <typename Char> bool isDigit(Char c) {
    return c >= Char(u'0') && c <= Char(u'9');
}

qsizetype nextDot(QStringView text, qsizetype from) {
    return text.indexOf(u'.', from);
}

qsizetype nextDot(QByteArrayView text, qsizetype from) {
    if (from >= text.size())
        return -1;
    const void* dot = std::memchr(text.data() + from, '.', std::size_t(text.size() - from));
    return dot ? static_cast<const char*>(dot) - text.data() : -1;
}

// The scan, alike on characters and on bytes that stand for them one for one.
template <typename Text> QStringList scan(Text text) {
    using Char = std::remove_cv_t<std::remove_reference_t<decltype(text[0])>>;
    const Char dotChar(u'.');
    QStringList candidates;
    const qsizetype n = text.size();
    // The scan never looks back before `base`, the end of the last candidate.
    qsizetype base = 0;
    qsizetype searchFrom = 0;
    while (true) {
        const qsizetype dot = nextDot(text, searchFrom);
        if (dot < 0)
            break;
        // The dot pattern of an address: two more dots among the next eight digits and dots.
        int furtherDots = 0;
        for (qsizetype k = dot + 1; k <= dot + 8 && k < n; ++k) {
            const Char c = text[k];
            if (c == dotChar) {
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
        while (start + length < n && length < AddressScan::candidateLimit &&
               (isDigit(text[start + length]) || text[start + length] == dotChar))
            ++length;
        if constexpr (std::is_same_v<Text, QStringView>)
            candidates << text.sliced(start, length).toString();
        else
            candidates << QString::fromLatin1(text.sliced(start, length));
        base = start + length;
        // The character right after the candidate is not searched.
        searchFrom = base + 1;
    }
    return candidates;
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
    return scan(QStringView(text));
}

QStringList AddressScan::scanCandidates(QByteArrayView latin1) {
    return scan(latin1);
}

std::optional<std::array<qsizetype, 3>> AddressScan::addressDots(const QString& candidate) {
    // The first three dots; each of the four parts is at most three characters long.
    std::array<qsizetype, 3> dots{};
    std::size_t found = 0;
    for (qsizetype i = 0; i < candidate.size() && found < dots.size(); ++i) {
        if (candidate[i] == u'.')
            dots[found++] = i;
    }
    if (found < dots.size())
        return std::nullopt;
    const auto [d1, d2, d3] = dots;
    if (d1 + 1 >= 5 || d2 - d1 > 4 || d3 - d2 > 4 || candidate.size() - d3 - 1 > 3)
        return std::nullopt;
    return dots;
}

std::optional<QStringList> AddressScan::addressParts(const QString& candidate) {
    if (!addressDots(candidate))
        return std::nullopt;
    return splitFour(candidate);
}

} // namespace postwarden
