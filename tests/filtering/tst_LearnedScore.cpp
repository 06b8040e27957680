#include "filtering/LearnedScore.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace postwarden;
using Kind = TokenCounts::Kind;

namespace {

TokenSet words(const QByteArray& text) {
    TokenSet out;
    for (const QByteArray& w : text.split(' '))
        out.insert("w:" + w);
    return out;
}

// A model of twenty spam and twenty good messages, each with its own kind's words and a few
// words both kinds use.
struct Model {
    Model() : counts(dir.filePath(TokenCounts::fileName())) {
        opened = counts.open();
        for (int i = 0; i < 20; ++i) {
            counts.learn(words("cheap pills offer click today n" + QByteArray::number(i)), Kind::Spam, 1);
            counts.learn(words("meeting agenda lunch project today m" + QByteArray::number(i)), Kind::Good,
                         1);
        }
    }
    QTemporaryDir dir;
    TokenCounts counts;
    bool opened = false;
};

} // namespace

class tst_LearnedScore final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void chiSquareTail_data() {
        QTest::addColumn<double>("chi2");
        QTest::addColumn<int>("freedom");
        QTest::addColumn<double>("expected");
        QTest::newRow("two degrees") << 2.0 << 2 << std::exp(-1.0);
        QTest::newRow("four degrees") << 10.0 << 4 << 6.0 * std::exp(-5.0);
        QTest::newRow("zero") << 0.0 << 10 << 1.0;
        // Beyond what exp(-m) alone can hold: the sum must not come out as 0/0.
        QTest::newRow("far tail, many degrees") << 1600.0 << 300 << 4.2991e-176;
        QTest::newRow("near the mean of many degrees") << 300.0 << 300 << 0.48914;
    }
    void chiSquareTail() {
        QFETCH(double, chi2);
        QFETCH(int, freedom);
        QFETCH(double, expected);
        const double tail = LearnedScore::chiSquareTail(chi2, freedom);
        QVERIFY(std::isfinite(tail));
        QVERIFY2(std::abs(tail - expected) <= 0.01 * expected + 1e-300,
                 qPrintable(QString::number(tail) + QStringLiteral(" vs ") + QString::number(expected)));
    }

    void scoresByWhatWasLearned_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::newRow("spam words") << QByteArray("cheap pills offer click") << 0.95 << 1.0;
        QTest::newRow("good words") << QByteArray("meeting agenda lunch project") << 0.0 << 0.05;
        QTest::newRow("unknown words") << QByteArray("zebra quartz") << 0.5 << 0.5;
        QTest::newRow("words both kinds use") << QByteArray("today") << 0.5 << 0.5;
        QTest::newRow("mixed, evenly") << QByteArray("cheap pills meeting agenda") << 0.3 << 0.7;
    }
    void scoresByWhatWasLearned() {
        QFETCH(QByteArray, text);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        Model m;
        QVERIFY(m.opened);
        const LearnedScore s = LearnedScore::compute(words(text), m.counts);
        QVERIFY(s.scored);
        QVERIFY2(s.score >= lowest && s.score <= highest, qPrintable(QString::number(s.score)));
    }

    // The reasons shown: the strongest tokens each way, strongest first, five at most, each with
    // its own probability on its own side of one half.
    void strongestTokens() {
        Model m;
        // One more spam message makes "pills" stronger than "offer".
        QVERIFY(m.counts.learn(words("pills"), Kind::Spam, 1));
        QVERIFY(m.counts.learn(words("rare"), Kind::Spam, 1));
        const LearnedScore s = LearnedScore::compute(
            words("cheap pills offer click rare meeting agenda lunch project today"), m.counts);
        QCOMPARE(s.spammiest.size(), 5);
        QCOMPARE(s.hammiest.size(), 4);
        for (int i = 0; i + 1 < s.spammiest.size(); ++i)
            QVERIFY(s.spammiest[i].second >= s.spammiest[i + 1].second);
        // A token seen once is drawn toward one half, below those seen twenty times.
        QCOMPARE(s.spammiest.last().first, QByteArray("w:rare"));
        QVERIFY(s.spammiest.last().second > 0.75 && s.spammiest.last().second < 0.9);
        for (const auto& [token, p] : s.hammiest)
            QVERIFY2(p < 0.5 && token != "w:today", token.constData());
    }

    // Hundreds of strong tokens: the product of their probabilities is far below what a double
    // holds, and the score must still come out at the end it belongs to.
    void manyTokens() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()));
        QVERIFY(counts.open());
        TokenSet spam, good;
        for (int i = 0; i < 400; ++i) {
            spam.insert("w:s" + QByteArray::number(i));
            good.insert("w:g" + QByteArray::number(i));
        }
        for (int i = 0; i < 10; ++i) {
            QVERIFY(counts.learn(spam, Kind::Spam, 1));
            QVERIFY(counts.learn(good, Kind::Good, 1));
        }
        const LearnedScore high = LearnedScore::compute(spam, counts);
        const LearnedScore low = LearnedScore::compute(good, counts);
        QVERIFY2(high.score > 0.99, qPrintable(QString::number(high.score)));
        QVERIFY2(low.score < 0.01, qPrintable(QString::number(low.score)));
    }

    // Tokens of equal strength are taken in the order of their text, so the same tokens read in
    // another order give the same score and show the same strongest tokens, also where only
    // some of them are combined.
    void readingOrderDoesNotMatter() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()));
        QVERIFY(counts.open());
        TokenSet equal, stronger;
        for (int i = 0; i < 300; ++i)
            equal.insert("w:tie" + QByteArray::number(1000 + i));
        for (int i = 0; i < 20; ++i)
            stronger.insert("w:strong" + QByteArray::number(i));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(counts.learn(equal, Kind::Spam, 1));
            QVERIFY(counts.learn(stronger, Kind::Spam, 1));
            QVERIFY(counts.learn(stronger, Kind::Spam, 1));
            QVERIFY(counts.learn(words("other"), Kind::Good, 1));
        }
        TokenSet forward, backward;
        for (const TokenSet* part : {&equal, &stronger})
            for (const QByteArrayView t : *part)
                forward.insert(t);
        for (qsizetype i = forward.size() - 1; i >= 0; --i)
            backward.insert(forward.at(i));
        LearnedScore::Tuning tuning;
        tuning.mostTokens = 100;
        const LearnedScore a = LearnedScore::compute(forward, counts, tuning);
        const LearnedScore b = LearnedScore::compute(backward, counts, tuning);
        QVERIFY(a.scored);
        QCOMPARE(a.score, b.score);
        QCOMPARE(a.spammiest, b.spammiest);
        QCOMPARE(a.spammiest.first().first, QByteArray("w:strong0"));
        QCOMPARE(a.spammiest.last().first, QByteArray("w:strong12"));
        // Past the stronger ones, the ties that are combined are the first by their text: with
        // fewer tokens the score comes out the same whichever of them are read first.
        tuning.mostTokens = 21;
        const LearnedScore cut = LearnedScore::compute(backward, counts, tuning);
        TokenSet firstTie = stronger;
        firstTie.insert("w:tie1000");
        QCOMPARE(cut.score, LearnedScore::compute(firstTie, counts, tuning).score);
    }

    // Nothing learned: no score, and the stage decides nothing.
    void emptyModel() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()));
        QVERIFY(counts.open());
        const LearnedScore s = LearnedScore::compute(words("cheap pills"), counts);
        QVERIFY(!s.scored);
        QCOMPARE(s.score, 0.5);
    }
};

QTEST_GUILESS_MAIN(tst_LearnedScore)
#include "tst_LearnedScore.moc"
