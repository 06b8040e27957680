#pragma once

#include "store/TokenCounts.h"

#include <QHash>

namespace postwarden::test {

// The learned counts of a set's tokens by token, those never learned left out: what tests
// compare whole.
inline QHash<QByteArray, TokenCounts::Count> countsByToken(const TokenCounts& counts,
                                                           const TokenSet& tokens) {
    const TokenCounts::Found found = counts.lookup(tokens);
    QHash<QByteArray, TokenCounts::Count> out;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (found.counts[std::size_t(i)] != TokenCounts::Count{})
            out.insert(tokens.at(i).toByteArray(), found.counts[std::size_t(i)]);
    return out;
}

} // namespace postwarden::test
