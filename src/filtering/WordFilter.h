#pragma once

#include "filtering/ListMatcher.h"
#include "filtering/WordListFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

namespace postwarden {

class ProgramDirectory;

// Scores a message body by the spam words and phrases it holds: pairs from near.txt that
// stand close together, and entries from single.txt found anywhere. The files are checked
// before every message and re-read when their size or time of change moved, so an edited
// file counts from the next message on.
class WordFilter final {
  public:
    using Pair = WordListFile::Pair;

    explicit WordFilter(const ProgramDirectory& dir);

    // Replaces bodyText by its cleaned form and returns whether its score reaches the
    // threshold. A body that cleans to nothing is never rejected for its words.
    bool checkWords(QByteArray& bodyText, qint16 wordsThreshold);

    // Reads near.txt and single.txt unless both are as last read; a missing or unreadable
    // file is an empty list. A list cut to its limits leaves a log entry
    // to take.
    void loadWordLists();
    // The log entries of the last read, once: empty when no list was cut.
    QString takeNotice() { return std::exchange(m_notice, {}); }
    void setLists(QList<Pair> pairs, QList<QByteArray> singles);
    const QList<Pair>& pairs() const { return m_pairs; }
    const QList<QByteArray>& singles() const { return m_singles; }

    // The score of a cleaned text against the loaded lists.
    qint64 scoreText(const QByteArray& cleaned) const;

    // One entry of the lists that counted towards a text's score: a pair of near.txt (`second`
    // set) or an entry of single.txt.
    struct Match {
        QByteArray first;
        QByteArray second;
        qint64 score = 0;
        bool operator==(const Match&) const = default;
    };
    // What the last checkWords counted, pairs first, each list in the order the scoring found
    // its entries. The scoring notes only the numbers of the entries it counts; the list is made
    // when asked for, for a message its words decide.
    QList<Match> matches() const;
    qint64 wordScore() const { return m_wordScore; }

    static QList<Pair> parseNear(const QByteArray& content);
    static QList<QByteArray> parseSingles(const QByteArray& content);

    // Entities, quoted-printable blanks and line ends become blanks, markup goes, runs of
    // blanks become one.
    static QByteArray normaliseText(const QByteArray& bodyText);
    // The same in place.
    static void normalise(QByteArray& text);
    // Distance in characters between the two words when they stand close; 0 when they do not,
    // or when the first qualifying occurrences start at the same position. Letter case is
    // ignored: the text and the words are case-folded.
    static int nearDistance(const QByteArray& folded, const QByteArray& first, const QByteArray& second);
    static int nearDistance(const std::vector<int>& firstAt, int firstLength,
                            const std::vector<int>& secondAt, int secondLength);
    // The pairs' score in a case-folded text, and the singles' in the text as it stands.
    qint64 scoreNearPairs(const QByteArray& folded) const;
    qint64 scoreSingles(const QByteArray& exact) const;

    // share = score / length * 100 in single precision against threshold / 10.
    static bool reachesThreshold(qint64 score, qsizetype cleanedLength, qint16 wordsThreshold);
    // Latin-1 letters folded to lower case, byte for byte.
    static QByteArray foldCase(const QByteArray& text);

  private:
    quint32 nextStamp() const;
    // The scores above, noting in `found` (when given) the numbers of the pairs or entries that
    // counted.
    qint64 scoreNearPairs(const QByteArray& folded, std::vector<int>* found) const;
    qint64 scoreSingles(const QByteArray& exact, std::vector<int>* found) const;

    const ProgramDirectory& m_dir;
    QList<Pair> m_pairs;
    QList<QByteArray> m_singles;
    // The singles as they stand, and the pairs' words case-folded and numbered once per list,
    // so that each distinct word is looked for once per message however many pairs hold it.
    ListMatcher m_singleMatcher;
    ListMatcher m_wordMatcher;
    std::vector<std::pair<int, int>> m_pairIds;
    // Scratch memory kept between messages: which singles were seen, and where each pair word
    // occurs; an item is current while its stamp equals the message's.
    mutable std::vector<quint32> m_singleSeen;
    mutable std::vector<std::vector<int>> m_wordAt;
    mutable std::vector<quint32> m_wordStamp;
    mutable quint32 m_stamp = 0;
    // Size and time of change of each file as last read (-1 when missing), to skip reading
    // an unchanged file; and the contents, to skip parsing one touched but not changed.
    struct Stamp {
        qint64 size = -1;
        qint64 changed = -1;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const QString& path);
    Stamp m_nearStamp;
    Stamp m_singleStamp;
    QByteArray m_nearContent;
    QByteArray m_singleContent;
    bool m_loaded = false;
    QString m_notice;
    qint64 m_wordScore = 0;
    // What the last checkWords counted: numbers of pairs, and of singles.
    std::vector<int> m_countedPairs;
    std::vector<int> m_countedSingles;
};

} // namespace postwarden
