#include "filtering/LearnedScore.h"

#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace postwarden {

namespace {

// ln(i), worked out once for the numbers of terms a score sums.
double logOf(int i) {
    static const std::array<double, 1024> logs = [] {
        std::array<double, 1024> l{};
        for (std::size_t k = 1; k < l.size(); ++k)
            l[k] = std::log(double(k));
        return l;
    }();
    return std::size_t(i) < logs.size() ? logs[std::size_t(i)] : std::log(double(i));
}

} // namespace

double LearnedScore::chiSquareTail(double chi2, int freedom) {
    // For even degrees the tail is exp(-m) times the sum of m^i / i! for i below freedom / 2,
    // m = chi2 / 2. It is summed in logarithms: with a hundred and more tokens exp(-m) alone
    // is below what a double holds.
    if (chi2 <= 0)
        return 1.0;
    const double m = chi2 / 2.0;
    const int terms = std::max(1, freedom / 2);
    const double logM = std::log(m);
    double logTerm = -m;
    double largest = logTerm;
    QVarLengthArray<double, 512> logs;
    logs.reserve(terms);
    for (int i = 0; i < terms; ++i) {
        if (i > 0)
            logTerm += logM - logOf(i);
        logs.push_back(logTerm);
        largest = std::max(largest, logTerm);
    }
    double sum = 0;
    for (const double l : logs)
        sum += std::exp(l - largest);
    return std::min(1.0, std::exp(largest + std::log(sum)));
}

LearnedScore LearnedScore::compute(const TokenSet& tokens, const TokenCounts::Found& found,
                                   const Tuning& tuning) {
    LearnedScore out;
    const TokenCounts::Totals& totals = found.totals;
    if (totals.good <= 0 && totals.spam <= 0)
        return out;
    out.scored = true;
    const double goods = double(std::max<qint64>(totals.good, 1));
    const double spams = double(std::max<qint64>(totals.spam, 1));
    struct Token {
        qsizetype index; // in `tokens`
        double probability;
        // How far from one half: the bits of a positive double order as the double does.
        quint64 strength;
        quint64 leading; // the token's first 8 bytes, to order most ties without reading it
    };
    const auto leadingBytes = [](QByteArrayView token) {
        quint64 leading = 0;
        for (qsizetype k = 0; k < 8; ++k)
            leading = leading << 8 | (k < token.size() ? static_cast<unsigned char>(token[k]) : 0);
        return leading;
    };
    std::vector<Token> strong;
    strong.reserve(std::size_t(std::min(tokens.size(), qsizetype(found.counts.size()))));
    for (qsizetype i = 0; i < tokens.size() && std::size_t(i) < found.counts.size(); ++i) {
        const TokenCounts::Count& count = found.counts[std::size_t(i)];
        const double good = double(std::min(count.good, totals.good));
        const double spam = double(std::min(count.spam, totals.spam));
        const double n = good + spam;
        if (n <= 0)
            continue;
        const double spamRatio = spam / spams;
        const double goodRatio = good / goods;
        const double p = spamRatio / (spamRatio + goodRatio);
        const double f = (tuning.strength * tuning.unknown + n * p) / (tuning.strength + n);
        if (std::abs(f - 0.5) >= tuning.minimumDeviation)
            strong.push_back({i, f, std::bit_cast<quint64>(std::abs(f - 0.5)), leadingBytes(tokens.at(i))});
    }
    // The strongest first; ties by the token, so that a score never depends on the order the
    // tokens were read in. Only the strongest mostTokens are put in order.
    const auto stronger = [&tokens](const Token& a, const Token& b) {
        if (a.strength != b.strength)
            return a.strength > b.strength;
        if (a.leading != b.leading)
            return a.leading < b.leading;
        return tokens.at(a.index) < tokens.at(b.index);
    };
    if (strong.size() > std::size_t(tuning.mostTokens)) {
        std::nth_element(strong.begin(), strong.begin() + tuning.mostTokens, strong.end(), stronger);
        strong.resize(std::size_t(tuning.mostTokens));
    }
    std::sort(strong.begin(), strong.end(), stronger);
    if (strong.empty())
        return out;

    double logSpam = 0; // sum of ln(1 - f): near zero unless spam tokens pull
    double logGood = 0; // sum of ln(f)
    for (const Token& t : strong) {
        const double f = std::clamp(t.probability, 1e-6, 1.0 - 1e-6);
        logSpam += std::log(1.0 - f);
        logGood += std::log(f);
        if (t.probability > 0.5 && out.spammiest.size() < strongestShown)
            out.spammiest.append({tokens.at(t.index).toByteArray(), t.probability});
        if (t.probability < 0.5 && out.hammiest.size() < strongestShown)
            out.hammiest.append({tokens.at(t.index).toByteArray(), t.probability});
    }
    const int freedom = 2 * int(strong.size());
    const double spamminess = 1.0 - chiSquareTail(-2.0 * logSpam, freedom);
    const double hamminess = 1.0 - chiSquareTail(-2.0 * logGood, freedom);
    out.score = std::clamp((1.0 + spamminess - hamminess) / 2.0, 0.0, 1.0);
    return out;
}

LearnedScore LearnedScore::compute(const TokenSet& tokens, const TokenCounts& counts, const Tuning& tuning) {
    return compute(tokens, counts.lookup(tokens), tuning);
}

} // namespace postwarden
