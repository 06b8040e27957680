#pragma once

#include "filtering/WordFilter.h"

#include <QByteArray>
#include <QList>
#include <cstdlib>

namespace postwarden::test {

// Word scoring done the plain way: one search of the whole text per entry and per
// occurrence, as the rules read. The reference for the fast scorer and its benchmark.
class NaiveWordScore final {
  public:
    // 1-based search from `start`; an empty needle is found at `start`; 0 when not found.
    static qsizetype inStr(qsizetype start, const QByteArray& text, const QByteArray& needle) {
        if (text.isEmpty() || start > text.size())
            return 0;
        if (needle.isEmpty())
            return start;
        const qsizetype at = text.indexOf(needle, start - 1);
        return at < 0 ? 0 : at + 1;
    }

    static qsizetype nearDistance(const QByteArray& foldedText, const QByteArray& first,
                                  const QByteArray& second) {
        const QByteArray a = WordFilter::foldCase(first);
        const QByteArray b = WordFilter::foldCase(second);
        const qsizetype l1 = a.size(), l2 = b.size();
        for (qsizetype p = inStr(1, foldedText, a); p > 0; p = inStr(p + 1, foldedText, a)) {
            for (qsizetype q = inStr(1, foldedText, b); q > 0; q = inStr(q + 1, foldedText, b)) {
                if (std::abs(p - q) < 16)
                    return std::abs(p - q);
                if (std::abs(p + l1 - q) < 16)
                    return std::abs(p + l1 - q);
                if (std::abs(p - (q + l2)) < 16)
                    return std::abs(p - (q + l2));
            }
        }
        return 0;
    }

    // The cleaning of a body, step by step as the rules read: each pattern replaced at its first
    // occurrence until none is left, the markup removed from the first "<" that a ">" follows,
    // "&nbsp;" made a blank, and the second blank of the first pair of blanks removed while
    // there is one.
    static QByteArray normaliseText(QByteArray text) {
        for (const QByteArray& pattern : {QByteArray("&gt;"), QByteArray("&lt;"), QByteArray("=20"),
                                          QByteArray("<br>"), QByteArray("\r\n")}) {
            for (qsizetype at = text.indexOf(pattern); at >= 0; at = text.indexOf(pattern))
                text.replace(at, pattern.size(), QByteArray(pattern.size(), ' '));
        }
        for (qsizetype from = 0;;) {
            const qsizetype open = text.indexOf('<', from);
            if (open < 0)
                break;
            const qsizetype close = text.indexOf('>', open + 1);
            if (close < 0) {
                from = open + 1;
                continue;
            }
            text.remove(open, close - open + 1);
            from = 0;
        }
        for (qsizetype at = text.indexOf("&nbsp;"); at >= 0; at = text.indexOf("&nbsp;"))
            text.replace(at, 6, " ");
        // No pair stands before the one just removed, so the search may go on from there.
        for (qsizetype at = text.indexOf("  "); at >= 0; at = text.indexOf("  ", at))
            text.remove(at + 1, 1);
        return text;
    }

    static qint64 score(const QByteArray& cleaned, const QList<WordFilter::Pair>& pairs,
                        const QList<QByteArray>& singles) {
        const QByteArray folded = WordFilter::foldCase(cleaned);
        qint64 total = 0;
        for (const auto& pair : pairs) {
            if (nearDistance(folded, pair.first, pair.second) > 0)
                total += pair.first.size() + pair.second.size();
        }
        for (const QByteArray& entry : singles) {
            if (inStr(1, cleaned, entry) > 0)
                total += entry.size();
        }
        return total;
    }
};

} // namespace postwarden::test
