#include "filtering/WordFilter.h"

#include "platform/ProgramDirectory.h"
#include "utilities/CaseFolding.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace postwarden {

namespace {

// "&gt;", "&lt;", "=20", "<br>" and CR LF become blanks of the same length. No two of these
// can overlap, and blanks cannot form one, so a single pass left to right blanks exactly what
// replacing each pattern in turn until none is left would.
void blankEntitiesAndBreaks(QByteArray& text) {
    char* p = text.data();
    char* const end = p + text.size();
    while (p < end) {
#if defined(__SSE2__)
        // Straight to the next byte that can start one of the patterns, sixteen at a time.
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i starts = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('='))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
            const int found = _mm_movemask_epi8(starts);
            if (found) {
                p += __builtin_ctz(static_cast<unsigned>(found));
                break;
            }
            p += 16;
        }
        if (p >= end)
            break;
#endif
        qsizetype length = 0;
        const qsizetype left = end - p;
        switch (*p) {
        case '&':
            if (left >= 4 && (p[1] == 'g' || p[1] == 'l') && p[2] == 't' && p[3] == ';')
                length = 4;
            break;
        case '=':
            if (left >= 3 && p[1] == '2' && p[2] == '0')
                length = 3;
            break;
        case '<':
            if (left >= 4 && p[1] == 'b' && p[2] == 'r' && p[3] == '>')
                length = 4;
            break;
        case '\r':
            if (left >= 2 && p[1] == '\n')
                length = 2;
            break;
        default:
            break;
        }
        if (length > 0) {
            std::memset(p, ' ', static_cast<std::size_t>(length));
            p += length;
        } else {
            ++p;
        }
    }
}

// Markup from a "<" through the next ">" goes, in place; returns the new length. The first "<"
// without a ">" after it ends the work: no later "<" can have one either.
qsizetype removeMarkup(char* text, qsizetype length) {
    qsizetype kept = 0;
    qsizetype pos = 0;
    while (pos < length) {
        const auto* open = static_cast<const char*>(std::memchr(text + pos, '<', std::size_t(length - pos)));
        if (!open)
            break;
        const qsizetype openAt = open - text;
        const auto* close =
            static_cast<const char*>(std::memchr(open + 1, '>', std::size_t(length - openAt - 1)));
        if (!close)
            break;
        std::memmove(text + kept, text + pos, std::size_t(openAt - pos));
        kept += openAt - pos;
        pos = close - text + 1;
    }
    std::memmove(text + kept, text + pos, std::size_t(length - pos));
    return kept + length - pos;
}

// One byte of the pass below, the plain way: "&nbsp;" becomes a blank, and a blank after a
// blank goes.
void collapseOne(const char* text, qsizetype length, qsizetype& i, char* out, qsizetype& kept) {
    static constexpr char nbsp[] = "&nbsp;";
    constexpr qsizetype nbspLength = sizeof nbsp - 1;
    char c = text[i];
    if (c == '&' && length - i >= nbspLength && std::memcmp(text + i, nbsp, nbspLength) == 0) {
        c = ' ';
        i += nbspLength;
    } else {
        ++i;
    }
    if (c == ' ' && kept > 0 && out[kept - 1] == ' ')
        return;
    out[kept++] = c;
}

// Each "&nbsp;" becomes a blank, and runs of blanks become one, from `text` into `out` (room
// for `length` bytes); returns the new length. A blank cannot form a new "&nbsp;", so one pass
// does both.
qsizetype blankSpacesAndCollapse(const char* text, qsizetype length, char* out) {
    qsizetype kept = 0;
    qsizetype i = 0;
    while (i < length) {
#if defined(__SSE2__)
        // Sixteen bytes at a time, as they stand, up to the next "&" or blank after a blank. The
        // store may write beyond what is kept; the bytes after it overwrite that. It never passes
        // `length`, as nothing kept ever stands after the byte it came from.
        while (length - i >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            const auto blanks =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
            const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
            const unsigned afterBlank = blanks << 1 | unsigned(kept > 0 && out[kept - 1] == ' ');
            const unsigned stops = amps | (blanks & afterBlank);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept), v);
            if (stops == 0) {
                kept += 16;
                i += 16;
                continue;
            }
            const int clean = __builtin_ctz(stops);
            kept += clean;
            i += clean;
            break;
        }
        if (i >= length)
            break;
        // A run of blanks after a kept blank goes at once.
        if (text[i] == ' ' && kept > 0 && out[kept - 1] == ' ') {
            while (i < length && text[i] == ' ')
                ++i;
            continue;
        }
#endif
        collapseOne(text, length, i, out, kept);
    }
    return kept;
}

} // namespace

WordFilter::WordFilter(const ProgramDirectory& dir) : m_dir(dir) {}

QList<WordFilter::Pair> WordFilter::parseNear(const QByteArray& content) {
    return WordListFile::parse(content, WordListFile::Kind::Near).pairs;
}

QList<QByteArray> WordFilter::parseSingles(const QByteArray& content) {
    return WordListFile::parse(content, WordListFile::Kind::Single).singles;
}

WordFilter::Stamp WordFilter::stampOf(const QString& path) {
    // One call for both, at the file system's own precision (nanoseconds on most): a quick edit
    // of the same length still shows.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void WordFilter::loadWordLists() {
    const QString nearPath = m_dir.file(QStringLiteral("near.txt"));
    const QString singlePath = m_dir.file(QStringLiteral("single.txt"));
    const Stamp nearStamp = stampOf(nearPath);
    const Stamp singleStamp = stampOf(singlePath);
    if (m_loaded && nearStamp == m_nearStamp && singleStamp == m_singleStamp)
        return;
    m_nearStamp = nearStamp;
    m_singleStamp = singleStamp;
    WordListFile::Content nearList = WordListFile::read(nearPath, WordListFile::Kind::Near);
    WordListFile::Content singleList = WordListFile::read(singlePath, WordListFile::Kind::Single);
    m_notice = WordListFile::notice(QStringLiteral("near.txt"), nearList) +
               WordListFile::notice(QStringLiteral("single.txt"), singleList);
    if (m_loaded && nearList.raw == m_nearContent && singleList.raw == m_singleContent)
        return;
    m_nearContent = std::move(nearList.raw);
    m_singleContent = std::move(singleList.raw);
    setLists(std::move(nearList.pairs), std::move(singleList.singles));
    m_loaded = true;
}

void WordFilter::setLists(QList<Pair> pairs, QList<QByteArray> singles) {
    m_pairs = std::move(pairs);
    m_singles = std::move(singles);
    m_singleMatcher = ListMatcher(std::vector<QByteArray>(m_singles.cbegin(), m_singles.cend()));
    m_singleSeen.assign(static_cast<std::size_t>(m_singles.size()), 0);
    std::vector<QByteArray> words;
    m_pairIds.clear();
    m_pairIds.reserve(static_cast<std::size_t>(m_pairs.size()));
    QHash<QByteArray, int> ids;
    const auto idOf = [&](const QByteArray& word) {
        const QByteArray folded = foldCase(word);
        const auto it = ids.constFind(folded);
        if (it != ids.constEnd())
            return *it;
        words.push_back(folded);
        return *ids.insert(folded, static_cast<int>(words.size() - 1));
    };
    for (const Pair& p : m_pairs)
        m_pairIds.emplace_back(idOf(p.first), idOf(p.second));
    m_wordAt.assign(words.size(), {});
    m_wordStamp.assign(words.size(), 0);
    m_wordMatcher = ListMatcher(std::move(words));
    m_stamp = 0;
}

QByteArray WordFilter::foldCase(const QByteArray& text) {
    return CaseFolding::foldLatin1(text);
}

QByteArray WordFilter::normaliseText(const QByteArray& bodyText) {
    QByteArray text = bodyText;
    normalise(text);
    return text;
}

void WordFilter::normalise(QByteArray& text) {
    if (text.isEmpty())
        return;
    blankEntitiesAndBreaks(text);
    const qsizetype length = removeMarkup(text.data(), text.size());
    QByteArray cleaned(length, Qt::Uninitialized);
    cleaned.truncate(blankSpacesAndCollapse(text.constData(), length, cleaned.data()));
    text = std::move(cleaned);
}

int WordFilter::nearDistance(const QByteArray& folded, const QByteArray& first, const QByteArray& second) {
    std::array<std::vector<int>, 2> at;
    ListMatcher({first, second}).scan(folded, [&](int word, int position) {
        at[static_cast<std::size_t>(word)].push_back(position);
    });
    if (at[0].empty())
        return 0;
    return nearDistance(at[0], static_cast<int>(first.size()), at[1], static_cast<int>(second.size()));
}

int WordFilter::nearDistance(const std::vector<int>& firstAt, int l1, const std::vector<int>& secondAt,
                             int l2) {
    if (secondAt.empty())
        return 0;
    // Only occurrences of the second word inside the window around p can meet one of the
    // three tests; those are tried in ascending order, as a left-to-right search would.
    for (const int p : firstAt) {
        const int lo = p - l2 - 15;
        const int hi = p + l1 + 15;
        for (auto it = std::lower_bound(secondAt.begin(), secondAt.end(), lo);
             it != secondAt.end() && *it <= hi; ++it) {
            const int q = *it;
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

quint32 WordFilter::nextStamp() const {
    if (++m_stamp == 0) {
        std::fill(m_wordStamp.begin(), m_wordStamp.end(), 0);
        std::fill(m_singleSeen.begin(), m_singleSeen.end(), 0);
        m_stamp = 1;
    }
    return m_stamp;
}

qint64 WordFilter::scoreNearPairs(const QByteArray& folded) const {
    return scoreNearPairs(folded, nullptr);
}

qint64 WordFilter::scoreNearPairs(const QByteArray& folded, std::vector<int>* found) const {
    const quint32 stamp = nextStamp();
    m_wordMatcher.scan(folded, [&](int word, int position) {
        const auto w = static_cast<std::size_t>(word);
        if (m_wordStamp[w] != stamp) {
            m_wordStamp[w] = stamp;
            m_wordAt[w].clear();
        }
        m_wordAt[w].push_back(position);
    });
    static const std::vector<int> nowhere;
    const auto occurrences = [&](int id) -> const std::vector<int>& {
        const auto w = static_cast<std::size_t>(id);
        return m_wordStamp[w] == stamp ? m_wordAt[w] : nowhere;
    };
    const std::vector<QByteArray>& words = m_wordMatcher.entries();
    qint64 score = 0;
    for (std::size_t i = 0; i < m_pairIds.size(); ++i) {
        const auto [first, second] = m_pairIds[i];
        const std::vector<int>& firstAt = occurrences(first);
        if (firstAt.empty())
            continue;
        const int l1 = static_cast<int>(words[static_cast<std::size_t>(first)].size());
        const int l2 = static_cast<int>(words[static_cast<std::size_t>(second)].size());
        if (nearDistance(firstAt, l1, occurrences(second), l2) > 0) {
            score += l1 + l2;
            if (found)
                found->push_back(static_cast<int>(i));
        }
    }
    return score;
}

qint64 WordFilter::scoreSingles(const QByteArray& exact) const {
    return scoreSingles(exact, nullptr);
}

qint64 WordFilter::scoreSingles(const QByteArray& exact, std::vector<int>* found) const {
    const quint32 stamp = nextStamp();
    const std::vector<QByteArray>& entries = m_singleMatcher.entries();
    qint64 score = 0;
    m_singleMatcher.scan(exact, [&](int entry, int) {
        const auto e = static_cast<std::size_t>(entry);
        if (m_singleSeen[e] != stamp) {
            m_singleSeen[e] = stamp;
            score += entries[e].size();
            if (found)
                found->push_back(entry);
        }
    });
    return score;
}

qint64 WordFilter::scoreText(const QByteArray& cleaned) const {
    qint64 score = 0;
    if (!m_pairIds.empty())
        score += scoreNearPairs(foldCase(cleaned));
    if (!m_singles.isEmpty())
        score += scoreSingles(cleaned);
    return score;
}

QList<WordFilter::Match> WordFilter::matches() const {
    QList<Match> found;
    found.reserve(static_cast<qsizetype>(m_countedPairs.size() + m_countedSingles.size()));
    for (const int i : m_countedPairs) {
        const Pair& pair = m_pairs[i];
        found.append({pair.first, pair.second, pair.first.size() + pair.second.size()});
    }
    for (const int i : m_countedSingles) {
        const QByteArray& entry = m_singles[i];
        found.append({entry, {}, entry.size()});
    }
    return found;
}

bool WordFilter::reachesThreshold(qint64 score, qsizetype cleanedLength, qint16 wordsThreshold) {
    if (cleanedLength <= 0)
        return false;
    const float share =
        static_cast<float>(static_cast<double>(score) / static_cast<double>(cleanedLength) * 100.0);
    const float threshold = static_cast<float>(static_cast<double>(wordsThreshold) / 10.0);
    return share >= threshold;
}

bool WordFilter::checkWords(QByteArray& bodyText, qint16 wordsThreshold) {
    loadWordLists();
    normalise(bodyText);
    m_countedPairs.clear();
    m_countedSingles.clear();
    m_wordScore = 0;
    if (!m_pairIds.empty())
        m_wordScore += scoreNearPairs(foldCase(bodyText), &m_countedPairs);
    if (!m_singles.isEmpty())
        m_wordScore += scoreSingles(bodyText, &m_countedSingles);
    return reachesThreshold(m_wordScore, bodyText.size(), wordsThreshold);
}

} // namespace postwarden
