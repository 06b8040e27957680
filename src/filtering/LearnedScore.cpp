#include "filtering/LearnedScore.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace postwarden {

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
    std::vector<double> logs;
    logs.reserve(std::size_t(terms));
    for (int i = 0; i < terms; ++i) {
        if (i > 0)
            logTerm += logM - std::log(double(i));
        logs.push_back(logTerm);
        largest = std::max(largest, logTerm);
    }
    double sum = 0;
    for (const double l : logs)
        sum += std::exp(l - largest);
    return std::min(1.0, std::exp(largest + std::log(sum)));
}

LearnedScore LearnedScore::compute(const QHash<QByteArray, TokenCounts::Count>& found,
                                   const TokenCounts::Totals& totals, const Tuning& tuning) {
    LearnedScore out;
    if (totals.good <= 0 && totals.spam <= 0)
        return out;
    out.scored = true;
    const double goods = double(std::max<qint64>(totals.good, 1));
    const double spams = double(std::max<qint64>(totals.spam, 1));
    struct Token {
        const QByteArray* text;
        double probability;
    };
    std::vector<Token> strong;
    strong.reserve(std::size_t(found.size()));
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const double good = double(std::min(it->good, totals.good));
        const double spam = double(std::min(it->spam, totals.spam));
        const double n = good + spam;
        if (n <= 0)
            continue;
        const double spamRatio = spam / spams;
        const double goodRatio = good / goods;
        const double p = spamRatio / (spamRatio + goodRatio);
        const double f = (tuning.strength * tuning.unknown + n * p) / (tuning.strength + n);
        if (std::abs(f - 0.5) >= tuning.minimumDeviation)
            strong.push_back({&it.key(), f});
    }
    // The strongest first; ties by the token, so that a score never depends on hash order.
    const auto stronger = [](const Token& a, const Token& b) {
        const double da = std::abs(a.probability - 0.5);
        const double db = std::abs(b.probability - 0.5);
        return da != db ? da > db : *a.text < *b.text;
    };
    std::sort(strong.begin(), strong.end(), stronger);
    if (strong.size() > std::size_t(tuning.mostTokens))
        strong.resize(std::size_t(tuning.mostTokens));
    if (strong.empty())
        return out;

    double logSpam = 0; // sum of ln(1 - f): near zero unless spam tokens pull
    double logGood = 0; // sum of ln(f)
    for (const Token& t : strong) {
        const double f = std::clamp(t.probability, 1e-6, 1.0 - 1e-6);
        logSpam += std::log(1.0 - f);
        logGood += std::log(f);
        if (t.probability > 0.5 && out.spammiest.size() < strongestShown)
            out.spammiest.append({*t.text, t.probability});
        if (t.probability < 0.5 && out.hammiest.size() < strongestShown)
            out.hammiest.append({*t.text, t.probability});
    }
    const int freedom = 2 * int(strong.size());
    const double spamminess = 1.0 - chiSquareTail(-2.0 * logSpam, freedom);
    const double hamminess = 1.0 - chiSquareTail(-2.0 * logGood, freedom);
    out.score = std::clamp((1.0 + spamminess - hamminess) / 2.0, 0.0, 1.0);
    return out;
}

LearnedScore LearnedScore::compute(const QSet<QByteArray>& tokens, const TokenCounts& counts,
                                   const Tuning& tuning) {
    return compute(counts.lookup(tokens), counts.totals(), tuning);
}

} // namespace postwarden
