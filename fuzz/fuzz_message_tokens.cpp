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
    const TokenSet tokens = MessageTokens::fromMessage(content);
    if (tokens.size() > MessageTokens::maxTokens)
        std::abort();
    static const QByteArrayList prefixes{"s:", "w:", "d:", "u:", "h:", "t:", "f:", "r:", "rt:", "rp:", "c:"};
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const QByteArrayView t = tokens.at(k);
        if (t.size() <= 2 || t.size() > 200 ||
            std::none_of(prefixes.begin(), prefixes.end(),
                         [&](const QByteArray& p) { return t.startsWith(p); }))
            std::abort();
    }
    if (!content.contains('\r')) {
        QByteArray crlf = content;
        crlf.replace("\n", "\r\n");
        if (!(MessageTokens::fromMessage(crlf) == tokens))
            std::abort();
    }
    // Counts drawn from the input itself, some beyond the totals.
    TokenCounts::Found found;
    found.totals = TokenCounts::Totals{5, 30};
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const qint64 b = static_cast<unsigned char>(content.isEmpty() ? 0 : content[k % content.size()]);
        found.counts.push_back(TokenCounts::Count{b % 7, b / 7});
    }
    const LearnedScore s = LearnedScore::compute(tokens, found, LearnedScore::Tuning{});
    if (!std::isfinite(s.score) || s.score < 0 || s.score > 1 ||
        s.spammiest.size() > LearnedScore::strongestShown || s.hammiest.size() > LearnedScore::strongestShown)
        std::abort();
    return 0;
}
