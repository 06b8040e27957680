#pragma once

#include "store/TokenCounts.h"
#include "store/TokenSet.h"

#include <QByteArray>
#include <QList>
#include <QPair>

namespace postwarden {

// What the learned stage made of one message: its score, from 0 (surely good) to 1 (surely
// spam), and the tokens that pulled it most each way with their own spam probabilities,
// strongest first.
struct LearnedScore final {
    static constexpr int strongestShown = 5;

    double score = 0.5;
    QList<QPair<QByteArray, double>> spammiest;
    QList<QPair<QByteArray, double>> hammiest;
    // Whether a score was worked out at all (the stage ran, with something learned).
    bool scored = false;

    // The scorer's constants. Each token's spam probability is Robinson's: the share of spam
    // among the messages that had it, drawn toward `unknown` by `strength` when it was seen in
    // few. The probabilities of the tokens at least `minimumDeviation` away from one half (at
    // most `mostTokens` of them, the strongest) are combined by Fisher's chi-square method.
    // The values were chosen on the older half of the mail corpus alone (the bench's tuning
    // mode): a strength of one and an unknown token leaning a little to spam took the most
    // spam there with no good mail rejected.
    struct Tuning {
        double strength = 1.0;
        double unknown = 0.52;
        double minimumDeviation = 0.1;
        int mostTokens = 150;
    };

    // Scores `tokens` by the counts; an empty model scores one half.
    static LearnedScore compute(const TokenSet& tokens, const TokenCounts& counts, const Tuning& tuning);
    static LearnedScore compute(const TokenSet& tokens, const TokenCounts& counts) {
        return compute(tokens, counts, Tuning{});
    }
    // The same on counts already looked up (found.counts in the order of `tokens`).
    static LearnedScore compute(const TokenSet& tokens, const TokenCounts::Found& found,
                                const Tuning& tuning);

    // The probability that a chi-square variable with `freedom` (even) degrees exceeds `chi2`.
    static double chiSquareTail(double chi2, int freedom);
};

} // namespace postwarden
