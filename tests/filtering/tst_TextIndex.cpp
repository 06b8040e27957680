#include "filtering/TextIndex.h"

#include <QRandomGenerator>
#include <QtTest>
#include <vector>

using namespace postwarden;

namespace {

// Every start of the needle, found the plain way.
std::vector<int> plainOccurrences(const QByteArray& text, const QByteArray& needle) {
    std::vector<int> out;
    for (qsizetype from = 0; (from = text.indexOf(needle, from)) >= 0; ++from) {
        out.push_back(static_cast<int>(from));
        if (needle.isEmpty() && from >= text.size() - 1)
            break;
    }
    return out;
}

} // namespace

class TestTextIndex final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void agreesWithPlainSearch_data();
    void agreesWithPlainSearch();
    void agreesWithPlainSearchAcrossResets();
};

void TestTextIndex::agreesWithPlainSearch_data() {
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
    QTest::newRow("absent") << QByteArray("nothing to see") << QByteArray("casino");
    QTest::newRow("letter case counts") << QByteArray("FREE") << QByteArray("free");
    QTest::newRow("empty needle") << QByteArray("abc") << QByteArray();
    QTest::newRow("empty text") << QByteArray() << QByteArray("a");
}

void TestTextIndex::agreesWithPlainSearch() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, needle);
    const TextIndex index(text);
    std::vector<int> found;
    index.occurrences(TextIndex::Needle(needle), found);
    QCOMPARE(found, plainOccurrences(text, needle));
    QCOMPARE(index.contains(TextIndex::Needle(needle)), !found.empty());
}

void TestTextIndex::agreesWithPlainSearchAcrossResets() {
    // Few letters, so that keys share buckets and chains run long; one index is reused, as the
    // filter reuses it from message to message, with needles of every key length.
    QRandomGenerator rng(20021020);
    const auto randomText = [&](int length) {
        QByteArray out(length, Qt::Uninitialized);
        for (char& c : out)
            c = static_cast<char>('a' + rng.bounded(3));
        return out;
    };
    TextIndex index;
    for (int round = 0; round < 200; ++round) {
        const QByteArray text = randomText(rng.bounded(0, 600));
        index.reset(text);
        for (int n = 0; n < 20; ++n) {
            const QByteArray needle = randomText(rng.bounded(1, 8));
            std::vector<int> found;
            index.occurrences(TextIndex::Needle(needle), found);
            QCOMPARE(found, plainOccurrences(text, needle));
            QCOMPARE(index.contains(TextIndex::Needle(needle)), !found.empty());
        }
    }
}

QTEST_GUILESS_MAIN(TestTextIndex)
#include "tst_TextIndex.moc"
