#include "store/TokenCounts.h"

#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;
using Kind = TokenCounts::Kind;

namespace {

QSet<QByteArray> tokens(std::initializer_list<const char*> words) {
    QSet<QByteArray> out;
    for (const char* w : words)
        out.insert(QByteArray(w));
    return out;
}

// Every token and both totals, to compare whole states.
struct State {
    QHash<QByteArray, TokenCounts::Count> counts;
    TokenCounts::Totals totals;
    qint64 size = 0;
    bool operator==(const State&) const = default;
};

State stateOf(const TokenCounts& c, const QSet<QByteArray>& universe) {
    return {c.lookup(universe), c.totals(), c.size()};
}

const QSet<QByteArray> first = tokens({"w:cheap", "w:pills", "d:bad.example", "s:offer"});
const QSet<QByteArray> second = tokens({"w:meeting", "w:cheap", "d:good.example"});
const QSet<QByteArray> third = tokens({"w:pills", "w:lunch", "f:noalias"});

} // namespace

class tst_TokenCounts final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // A decision reversed must leave the counts exactly as they were before it, whatever was
    // learned around it and whichever kind it was.
    void unlearnRestoresExactly_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("learnedBefore");
        QTest::newRow("spam on an empty model") << int(Kind::Spam) << false;
        QTest::newRow("spam among others") << int(Kind::Spam) << true;
        QTest::newRow("good among others") << int(Kind::Good) << true;
    }
    void unlearnRestoresExactly() {
        QFETCH(int, kind);
        QFETCH(bool, learnedBefore);
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()));
        QVERIFY2(counts.open(), qPrintable(counts.error()));
        const QSet<QByteArray> universe = first + second + third;
        if (learnedBefore) {
            QVERIFY(counts.learn(second, Kind::Good, 1));
            QVERIFY(counts.learn(third, Kind::Spam, 1));
        }
        const State before = stateOf(counts, universe);
        QVERIFY(counts.learn(first, Kind(kind), 1));
        QVERIFY(stateOf(counts, universe) != before);
        if (learnedBefore)
            QVERIFY(counts.learn(third, Kind::Good, 1)); // learned after it, and still kept
        QVERIFY(counts.learn(first, Kind(kind), -1));
        if (learnedBefore)
            QVERIFY(counts.learn(third, Kind::Good, -1));
        QCOMPARE(stateOf(counts, universe), before);
    }

    // Taking back what was never learned changes nothing: no count and no total below zero,
    // no token left behind at zero.
    void neverBelowZero() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()));
        QVERIFY(counts.open());
        QVERIFY(counts.learn(second, Kind::Good, 1));
        QVERIFY(counts.learn(first, Kind::Spam, -1));
        QVERIFY(counts.learn(first, Kind::Good, -1));
        QCOMPARE(counts.totals(), (TokenCounts::Totals{0, 0}));
        QCOMPARE(counts.lookup(first + second).value("w:cheap"), (TokenCounts::Count{0, 0}));
        QVERIFY(!counts.lookup(first).contains("w:pills"));
        QCOMPARE(counts.lookup(second).value("w:meeting"), (TokenCounts::Count{1, 0}));
        QVERIFY(!counts.learn(second, Kind::Good, 0));
    }

    // Past its limit the file drops the rarest tokens first and keeps the ones many messages
    // had, however long ago they were last seen.
    void pruningKeepsFrequentTokens() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()), 100);
        QVERIFY(counts.open());
        const QSet<QByteArray> frequent = tokens({"w:frequent", "d:often.example"});
        for (int i = 0; i < 5; ++i)
            QVERIFY(counts.learn(frequent, i % 2 ? Kind::Good : Kind::Spam, 1));
        for (int message = 0; message < 40; ++message) {
            QSet<QByteArray> rare;
            for (int w = 0; w < 10; ++w)
                rare.insert("w:rare" + QByteArray::number(message * 10 + w));
            QVERIFY2(counts.learn(rare, Kind::Spam, 1), qPrintable(counts.error()));
            QVERIFY(counts.size() <= 100);
        }
        QCOMPARE(counts.lookup(frequent).value("w:frequent"), (TokenCounts::Count{2, 3}));
        QCOMPARE(counts.lookup(frequent).size(), 2);
        // Of equally rare tokens the newest stay.
        QVERIFY(counts.lookup(tokens({"w:rare399"})).contains("w:rare399"));
        QVERIFY(!counts.lookup(tokens({"w:rare0"})).contains("w:rare0"));
        QCOMPARE(counts.totals(), (TokenCounts::Totals{2, 43}));
    }

    // The base model's block carries every count and the totals; a damaged block adds nothing.
    void modelRoundTrip() {
        QTemporaryDir dir;
        TokenCounts from(dir.filePath(QStringLiteral("from.db")));
        QVERIFY(from.open());
        QVERIFY(from.learn(first, Kind::Spam, 1));
        QVERIFY(from.learn(second, Kind::Good, 1));
        QVERIFY(from.learn(third, Kind::Spam, 1));
        const QByteArray model = from.exportModel(2);

        TokenCounts to(dir.filePath(QStringLiteral("to.db")));
        QVERIFY(to.open());
        QVERIFY(to.isEmpty());
        QVERIFY2(to.importModel(model), qPrintable(to.error()));
        QCOMPARE(to.totals(), (TokenCounts::Totals{1, 2}));
        // Only the tokens two messages had.
        const QSet<QByteArray> universe = first + second + third;
        QCOMPARE(to.lookup(universe).keys().size(), 2);
        QCOMPARE(to.lookup(universe).value("w:cheap"), (TokenCounts::Count{1, 1}));
        QCOMPARE(to.lookup(universe).value("w:pills"), (TokenCounts::Count{0, 2}));

        const State kept = stateOf(to, universe);
        QByteArray raw = qUncompress(model);
        for (const QByteArray& damaged : {QByteArray(), QByteArray("not a model"),
                                          qCompress(raw.left(raw.size() - 3)), qCompress(raw.mid(4))}) {
            QVERIFY(!to.importModel(damaged));
            QVERIFY(!to.error().isEmpty());
            QCOMPARE(stateOf(to, universe), kept);
        }
    }

    // Look-ups are answered from memory: whatever changes the file, through this connection
    // or another one (a folder learned off the interface thread), the next look-up must answer
    // what a fresh connection reads from the file.
    void lookupsFollowEveryChange_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("elsewhere");
        const char* names[] = {"learn", "unlearn", "prune", "import"};
        for (int change = 0; change < 4; ++change) {
            QTest::addRow("%s here", names[change]) << change << false;
            QTest::addRow("%s by another connection", names[change]) << change << true;
        }
    }
    void lookupsFollowEveryChange() {
        QFETCH(int, change);
        QFETCH(bool, elsewhere);
        QTemporaryDir dir;
        const QString path = dir.filePath(TokenCounts::fileName());
        TokenCounts counts(path);
        TokenCounts other(path);
        QVERIFY(counts.open());
        QVERIFY(other.open());
        QVERIFY(counts.learn(first, Kind::Spam, 1));
        QVERIFY(counts.learn(second, Kind::Good, 1));
        const QSet<QByteArray> universe = first + second + third;
        // The learned tokens and the totals are now held in memory.
        const State before = stateOf(counts, universe);
        QVERIFY(counts.cachedTokens() >= (first + second).size());

        TokenCounts& changer = elsewhere ? other : counts;
        switch (change) {
        case 0:
            QVERIFY(changer.learn(third, Kind::Spam, 1));
            break;
        case 1:
            QVERIFY(changer.learn(first, Kind::Spam, -1));
            break;
        case 2:
            QVERIFY(changer.prune(2));
            break;
        case 3: {
            TokenCounts source(dir.filePath(QStringLiteral("model.db")));
            QVERIFY(source.open());
            QVERIFY(source.learn(third, Kind::Good, 1));
            QVERIFY(changer.importModel(source.exportModel()));
            break;
        }
        }
        TokenCounts fresh(path);
        QVERIFY(fresh.open());
        const State after = stateOf(fresh, universe);
        QVERIFY(after != before);
        QCOMPARE(stateOf(counts, universe), after);
    }

    // However many tokens are looked up, at most cacheLimit are held, and a token dropped from
    // memory is read again with its counts.
    void memoryStaysBounded() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()));
        QVERIFY(counts.open());
        QVERIFY(counts.learn(first, Kind::Spam, 1));
        QVERIFY(counts.learn(first, Kind::Good, 1));
        QCOMPARE(counts.lookup(first).value("w:cheap"), (TokenCounts::Count{1, 1}));
        const int messages = 3 * TokenCounts::cacheLimit / 1000;
        QSet<QByteArray> all;
        for (int w = 0; w < messages * 1000; ++w)
            all.insert("w:many" + QByteArray::number(w));
        QVERIFY(counts.learn(all, Kind::Good, 1));
        for (int message = 0; message < messages; ++message) {
            QSet<QByteArray> some;
            for (int w = 0; w < 1000; ++w)
                some.insert("w:many" + QByteArray::number(message * 1000 + w));
            QCOMPARE(counts.lookup(some).size(), some.size());
            QVERIFY(counts.cachedTokens() <= TokenCounts::cacheLimit);
        }
        QVERIFY(counts.cachedTokens() > TokenCounts::cacheLimit / 4);
        QCOMPARE(counts.lookup(first).value("w:cheap"), (TokenCounts::Count{1, 1}));
        QCOMPARE(counts.lookup(first).size(), first.size());
    }

    void errorsAreReported() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(QStringLiteral("no/such/folder/tokens.db")));
        QVERIFY(!counts.open());
        QVERIFY(!counts.error().isEmpty());
        QVERIFY(!counts.learn(first, Kind::Spam, 1));
        QVERIFY(counts.lookup(first).isEmpty());
        QVERIFY(!counts.importModel(QByteArray()));
    }
};

QTEST_GUILESS_MAIN(tst_TokenCounts)
#include "tst_tokencounts.moc"
