// The tokens of the learned stage come from any bytes a server sends: the set must stay within
// its bound, every token must carry its kind's prefix and a bounded length, the line ends must
// not matter, and the score of any counts must be a number between 0 and 1.

#include "filtering/LearnedScore.h"
#include "filtering/MessageTokens.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace postwarden;
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSet<QByteArray> tokens = MessageTokens::fromMessage(content);
    if (tokens.size() > MessageTokens::maxTokens)
        std::abort();
    static const QByteArrayList prefixes{"s:", "w:", "d:", "u:", "h:", "t:", "f:", "r:", "rt:", "rp:", "c:"};
    for (const QByteArray& t : tokens) {
        if (t.size() <= 2 || t.size() > 200 ||
            std::none_of(prefixes.begin(), prefixes.end(),
                         [&](const QByteArray& p) { return t.startsWith(p); }))
            std::abort();
    }
    if (!content.contains('\r')) {
        QByteArray crlf = content;
        crlf.replace("\n", "\r\n");
        if (MessageTokens::fromMessage(crlf) != tokens)
            std::abort();
    }
    // Counts drawn from the input itself, some beyond the totals.
    QHash<QByteArray, TokenCounts::Count> found;
    qint64 i = 0;
    for (const QByteArray& t : tokens) {
        const qint64 b = static_cast<unsigned char>(content.isEmpty() ? 0 : content[i++ % content.size()]);
        found.insert(t, TokenCounts::Count{b % 7, b / 7});
    }
    const LearnedScore s = LearnedScore::compute(found, TokenCounts::Totals{5, 30}, LearnedScore::Tuning{});
    if (!std::isfinite(s.score) || s.score < 0 || s.score > 1 ||
        s.spammiest.size() > LearnedScore::strongestShown || s.hammiest.size() > LearnedScore::strongestShown)
        std::abort();
    return 0;
}
