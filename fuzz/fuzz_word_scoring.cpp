// The text cleaning and the word scoring take any body a server sends and any list a user
// writes: the first line of the input is a list of singles and pairs, the rest the body. The
// indexed scorer must agree with a plain search of each entry.

#include "filtering/WordFilter.h"
#include "filtering/WordListFile.h"
#include "platform/ProgramDirectory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::WordFilter;
using postwarden::WordListFile;

namespace {

int plainNear(const QByteArray& folded, const QByteArray& a, const QByteArray& b) {
    // The pair search as written out: every occurrence of the first word, then the second's.
    const QByteArray fa = WordFilter::foldCase(a);
    const QByteArray fb = WordFilter::foldCase(b);
    for (qsizetype p = folded.indexOf(fa); p >= 0; p = folded.indexOf(fa, p + 1)) {
        for (qsizetype q = folded.indexOf(fb); q >= 0; q = folded.indexOf(fb, q + 1)) {
            if (std::abs(p - q) < 16)
                return int(std::abs(p - q));
            if (std::abs(p + fa.size() - q) < 16)
                return int(std::abs(p + fa.size() - q));
            if (std::abs(p - (q + fb.size())) < 16)
                return int(std::abs(p - (q + fb.size())));
            if (fb.isEmpty() && q >= folded.size())
                break;
        }
        if (fa.isEmpty() && p >= folded.size())
            break;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\n');
    const QByteArray listPart = split < 0 ? QByteArray() : input.left(qMin<qsizetype>(split, 200));
    const QByteArray body = (split < 0 ? input : input.mid(split + 1)).left(28000);
    // Entries separated by '|'; one with a TAB is a pair.
    QList<QByteArray> singles;
    QList<WordFilter::Pair> pairs;
    for (const QByteArray& e : listPart.split('|')) {
        const qsizetype tab = e.indexOf('\t');
        if (tab >= 0)
            pairs.append({e.left(tab), e.mid(tab + 1)});
        else if (!e.isEmpty())
            singles.append(e);
    }
    const QByteArray cleaned = WordFilter::normaliseText(body);
    if (cleaned.size() > body.size() || cleaned.contains("  "))
        std::abort();
    const QByteArray folded = WordFilter::foldCase(cleaned);
    qint64 expected = 0;
    for (const QByteArray& s : std::as_const(singles))
        expected += cleaned.contains(s) ? s.size() : 0;
    for (const auto& p : std::as_const(pairs)) {
        if (!p.first.isEmpty() && !p.second.isEmpty() && plainNear(folded, p.first, p.second) > 0)
            expected += p.first.size() + p.second.size();
    }
    // Empty pair words are left to the unit tests: the plain search above does not model them.
    QList<WordFilter::Pair> whole;
    for (const auto& p : std::as_const(pairs)) {
        if (!p.first.isEmpty() && !p.second.isEmpty())
            whole.append(p);
    }
    static const postwarden::ProgramDirectory dir(QStringLiteral("/nonexistent"));
    static WordFilter filter(dir);
    filter.setLists(whole, singles);
    if (filter.scoreText(cleaned) != expected)
        std::abort();
    WordFilter::reachesThreshold(expected, cleaned.size(), 10);
    return 0;
}
