#include "filtering/ListMatcher.h"

#include <QRandomGenerator>
#include <QtTest>
#include <vector>

using namespace postwarden;

namespace {

// Every start of the needle, found the plain way; an empty needle starts everywhere.
std::vector<int> plainOccurrences(const QByteArray& text, const QByteArray& needle) {
    std::vector<int> out;
    for (qsizetype from = 0; from < text.size() && (from = text.indexOf(needle, from)) >= 0; ++from)
        out.push_back(static_cast<int>(from));
    return out;
}

// Where the matcher finds each entry.
std::vector<std::vector<int>> matched(const std::vector<QByteArray>& entries, const QByteArray& text) {
    std::vector<std::vector<int>> at(entries.size());
    ListMatcher(entries).scan(
        text, [&](int entry, int position) { at[static_cast<std::size_t>(entry)].push_back(position); });
    return at;
}

} // namespace

class TestListMatcher final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void agreesWithPlainSearch_data();
    void agreesWithPlainSearch();
    void agreesWithPlainSearchOnRandomText();
    void longListAgreesWithPlainSearch();
};

void TestListMatcher::agreesWithPlainSearch_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("needle");
    QTest::newRow("one byte") << QByteArray("abcabc") << QByteArray("b");
    QTest::newRow("two bytes at the end") << QByteArray("xxxyz") << QByteArray("yz");
    QTest::newRow("three bytes at the start") << QByteArray("free money") << QByteArray("fre");
    QTest::newRow("exactly the key") << QByteArray("click here now") << QByteArray("here");
    QTest::newRow("longer than the key") << QByteArray("click here now, here") << QByteArray("here now");
    QTest::newRow("overlapping") << QByteArray("aaaaaa") << QByteArray("aaaa");
    QTest::newRow("same key, different rest") << QByteArray("money-back moneybags") << QByteArray("moneyb");
    QTest::newRow("whole text") << QByteArray("viagra") << QByteArray("viagra");
    QTest::newRow("longer than the text") << QByteArray("via") << QByteArray("viagra");
    QTest::newRow("text shorter than a key") << QByteArray("ab") << QByteArray("ab");
    QTest::newRow("8-bit bytes") << QByteArray("caf\xe9 \xe9t\xe9 \xff\xfe") << QByteArray("\xe9t\xe9");
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0a\0b", 7) << QByteArray("\0b", 2);
    QTest::newRow("NUL bytes past the end") << QByteArray("xabcd") << QByteArray("abcd\0\0", 6);
    QTest::newRow("differs within the next four") << QByteArray("moneyBags") << QByteArray("moneybags");
    QTest::newRow("differs after the next four") << QByteArray("moneybagsX") << QByteArray("moneybagsY");
    QTest::newRow("absent") << QByteArray("nothing to see") << QByteArray("casino");
    QTest::newRow("letter case counts") << QByteArray("FREE") << QByteArray("free");
    QTest::newRow("empty needle") << QByteArray("abc") << QByteArray();
    QTest::newRow("empty text") << QByteArray() << QByteArray("a");
}

void TestListMatcher::agreesWithPlainSearch() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, needle);
    // Alone, and among entries that share its first bytes or repeat it.
    QCOMPARE(matched({needle}, text).front(), plainOccurrences(text, needle));
    const std::vector<QByteArray> crowd = {needle + "x", needle, needle.left(2), needle};
    const auto at = matched(crowd, text);
    for (std::size_t i = 0; i < crowd.size(); ++i)
        QCOMPARE(at[i], plainOccurrences(text, crowd[i]));
}

void TestListMatcher::agreesWithPlainSearchOnRandomText() {
    // Few letters, so that keys and their hashes collide often; entries of every key length.
    QRandomGenerator rng(20021020);
    const auto randomText = [&](int length) {
        QByteArray out(length, Qt::Uninitialized);
        for (char& c : out)
            c = static_cast<char>('a' + rng.bounded(3));
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<QByteArray> entries;
        for (int n = 0; n < 20; ++n)
            entries.push_back(randomText(rng.bounded(1, 8)));
        const QByteArray text = randomText(rng.bounded(0, 600));
        const auto at = matched(entries, text);
        for (std::size_t i = 0; i < entries.size(); ++i)
            QCOMPARE(at[i], plainOccurrences(text, entries[i]));
    }
}

// A list long enough to key its longer entries on eight bytes: entries that share their first
// four, eight or more bytes, entries of every length around the keys and the tails, and the
// same matches whether the list is long or short.
void TestListMatcher::longListAgreesWithPlainSearch() {
    QRandomGenerator rng(20021021);
    const auto randomText = [&](int length) {
        QByteArray out(length, Qt::Uninitialized);
        for (char& c : out)
            c = static_cast<char>('a' + rng.bounded(3));
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        std::vector<QByteArray> entries;
        for (std::size_t n = 0; n < 2 * ListMatcher::longKeyFrom; ++n)
            entries.push_back(randomText(rng.bounded(1, 20)));
        QByteArray text = randomText(rng.bounded(0, 2000));
        // Entries that stand in the text, some at its very end.
        for (int n = 0; n < 10; ++n) {
            const int from = text.isEmpty() ? 0 : rng.bounded(static_cast<int>(text.size()));
            entries.push_back(text.mid(from, rng.bounded(1, 20)));
        }
        const auto at = matched(entries, text);
        for (std::size_t i = 0; i < entries.size(); ++i)
            QCOMPARE(at[i], plainOccurrences(text, entries[i]));
        // The entries of eight bytes or more alone, too few to be keyed on eight.
        std::vector<QByteArray> few;
        for (const QByteArray& e : entries) {
            if (e.size() >= 8 && few.size() + 1 < ListMatcher::longKeyFrom)
                few.push_back(e);
        }
        const auto fewAt = matched(few, text);
        for (std::size_t i = 0; i < few.size(); ++i)
            QCOMPARE(fewAt[i], plainOccurrences(text, few[i]));
    }
}

QTEST_GUILESS_MAIN(TestListMatcher)
#include "tst_ListMatcher.moc"
