#include "store/LearnedMessages.h"
#include "store/TokenCounts.h"
#include "support/CountsByToken.h"

#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace postwarden;
using postwarden::test::countsByToken;
using Kind = TokenCounts::Kind;

namespace {

TokenSet tokens(std::initializer_list<const char*> words) {
    TokenSet out;
    for (const char* w : words)
        out.insert(w);
    return out;
}

TokenSet operator+(TokenSet a, const TokenSet& b) {
    for (const QByteArrayView t : b)
        a.insert(t);
    return a;
}

// Every token and both totals, to compare whole states.
struct State {
    QHash<QByteArray, TokenCounts::Count> counts;
    TokenCounts::Totals totals;
    qint64 size = 0;
    bool operator==(const State&) const = default;
};

State stateOf(const TokenCounts& c, const TokenSet& universe) {
    return {countsByToken(c, universe), c.totals(), c.size()};
}

const TokenSet first = tokens({"w:cheap", "w:pills", "d:bad.example", "s:offer"});
const TokenSet second = tokens({"w:meeting", "w:cheap", "d:good.example"});
const TokenSet third = tokens({"w:pills", "w:lunch", "f:noalias"});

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
        const TokenSet universe = first + second + third;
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
        QCOMPARE(countsByToken(counts, first + second).value("w:cheap"), (TokenCounts::Count{0, 0}));
        QVERIFY(!countsByToken(counts, first).contains("w:pills"));
        QCOMPARE(countsByToken(counts, second).value("w:meeting"), (TokenCounts::Count{1, 0}));
        QVERIFY(!counts.learn(second, Kind::Good, 0));
    }

    // Past its limit the file drops the rarest tokens first and keeps the ones many messages
    // had, however long ago they were last seen.
    void pruningKeepsFrequentTokens() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(TokenCounts::fileName()), 100);
        QVERIFY(counts.open());
        const TokenSet frequent = tokens({"w:frequent", "d:often.example"});
        for (int i = 0; i < 5; ++i)
            QVERIFY(counts.learn(frequent, i % 2 ? Kind::Good : Kind::Spam, 1));
        for (int message = 0; message < 40; ++message) {
            TokenSet rare;
            for (int w = 0; w < 10; ++w)
                rare.insert("w:rare" + QByteArray::number(message * 10 + w));
            QVERIFY2(counts.learn(rare, Kind::Spam, 1), qPrintable(counts.error()));
            QVERIFY(counts.size() <= 100);
        }
        QCOMPARE(countsByToken(counts, frequent).value("w:frequent"), (TokenCounts::Count{2, 3}));
        QCOMPARE(countsByToken(counts, frequent).size(), 2);
        // Of equally rare tokens the newest stay.
        QVERIFY(countsByToken(counts, tokens({"w:rare399"})).contains("w:rare399"));
        QVERIFY(!countsByToken(counts, tokens({"w:rare0"})).contains("w:rare0"));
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
        const TokenSet universe = first + second + third;
        QCOMPARE(countsByToken(to, universe).size(), 2);
        QCOMPARE(countsByToken(to, universe).value("w:cheap"), (TokenCounts::Count{1, 1}));
        QCOMPARE(countsByToken(to, universe).value("w:pills"), (TokenCounts::Count{0, 2}));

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
    // what a fresh connection reads from the file. The table is either built as the counts are
    // learned into an empty file, or read from the file at the first look-up.
    void lookupsFollowEveryChange_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<bool>("tableRead");
        const char* names[] = {"learn", "unlearn", "prune", "import", "learn elsewhere, then unlearn"};
        for (int change = 0; change < 5; ++change) {
            for (const bool elsewhere : {false, true}) {
                if (change == 4 && elsewhere)
                    continue;
                for (const bool tableRead : {false, true})
                    QTest::addRow("%s%s, table %s", names[change],
                                  change == 4 ? ""
                                  : elsewhere ? " by another connection"
                                              : " here",
                                  tableRead ? "read from the file" : "built as learned")
                        << change << elsewhere << tableRead;
            }
        }
    }
    void lookupsFollowEveryChange() {
        QFETCH(int, change);
        QFETCH(bool, elsewhere);
        QFETCH(bool, tableRead);
        QTemporaryDir dir;
        const QString path = dir.filePath(TokenCounts::fileName());
        std::optional<TokenCounts> counts(std::in_place, path);
        TokenCounts other(path);
        QVERIFY(counts->open());
        QVERIFY(other.open());
        TokenCounts& learner = tableRead ? other : *counts;
        QVERIFY(learner.learn(first, Kind::Spam, 1));
        QVERIFY(learner.learn(second, Kind::Good, 1));
        if (tableRead) {
            counts.emplace(path);
            QVERIFY(counts->open());
        }
        const TokenSet universe = first + second + third;
        // The learned tokens and the totals are now held in memory.
        const State before = stateOf(*counts, universe);
        QCOMPARE(counts->heldTokens(), counts->size());

        TokenCounts& changer = elsewhere ? other : *counts;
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
        case 4:
            // This connection's unlearn finds the file changed under its table.
            QVERIFY(other.learn(third, Kind::Spam, 1));
            QVERIFY(counts->learn(first, Kind::Spam, -1));
            break;
        }
        TokenCounts fresh(path);
        QVERIFY(fresh.open());
        const State after = stateOf(fresh, universe);
        QVERIFY(after != before);
        QCOMPARE(stateOf(*counts, universe), after);
        if (!elsewhere && change != 4)
            QCOMPARE(counts->heldTokens(), fresh.size());
    }

    // Another connection that keeps committing (a folder being learned) never makes each look-up
    // read the whole table again: the look-ups read their tokens from the file meanwhile, and
    // the table is read again only as often as those reads pay for, each look-up still
    // answering what the file holds. Once the writer stops, the table answers again.
    void writerThatKeepsCommitting() {
        QTemporaryDir dir;
        const QString path = dir.filePath(TokenCounts::fileName());
        TokenCounts counts(path, 0);
        TokenCounts other(path, 0);
        QVERIFY(counts.open());
        QVERIFY(other.open());
        TokenSet base;
        for (int i = 0; i < 2000; ++i)
            base.insert("w:base" + QByteArray::number(i));
        QVERIFY(counts.learn(base, Kind::Good, 1));
        const TokenSet probe = tokens({"w:base1", "w:base2", "w:new0", "w:new1", "w:new7", "w:new50",
                                       "w:new99", "w:other", "f:noalias", "s:offer"});
        const int readsBefore = counts.tableReads();
        const int commits = 100;
        for (int i = 0; i < commits; ++i) {
            QVERIFY(other.learn(tokens({"w:base1"}) + TokenSet{QByteArray("w:new" + QByteArray::number(i))},
                                Kind::Spam, 1));
            TokenCounts fresh(path);
            QVERIFY(fresh.open());
            QCOMPARE(stateOf(counts, probe), stateOf(fresh, probe));
        }
        const qint64 readsPaid = commits * probe.size() * TokenCounts::rowsPerTokenRead / base.size();
        QVERIFY2(counts.tableReads() - readsBefore <= readsPaid + 1,
                 qPrintable(QString::number(counts.tableReads())));
        // The writer has stopped: within as many look-ups as a reading costs, the table is read
        // once more and then answers with every token.
        for (int i = 0; i < 1 + base.size() / (probe.size() * TokenCounts::rowsPerTokenRead); ++i)
            countsByToken(counts, probe);
        const int readsAfter = counts.tableReads();
        QCOMPARE(countsByToken(counts, probe).value("w:base1"), (TokenCounts::Count{1, commits}));
        QCOMPARE(counts.tableReads(), readsAfter);
        QCOMPARE(counts.heldTokens(), counts.size());
    }

    // What the learned messages' table beside the counts stores (each decision stores a row
    // there after its learn) changes the file's data version, but no count: the table is not
    // read again for it.
    void otherTablesDoNotReadTheTableAgain() {
        QTemporaryDir dir;
        const QString path = dir.filePath(TokenCounts::fileName());
        TokenCounts counts(path);
        LearnedMessages learned(path);
        QVERIFY(counts.open());
        QVERIFY(learned.open());
        QVERIFY(counts.learn(first, Kind::Spam, 1));
        const int reads = counts.tableReads();
        for (int i = 0; i < 20; ++i) {
            QVERIFY(learned.remember(QStringLiteral("%1.eml").arg(i), Kind::Spam));
            QVERIFY(counts.learn(second, Kind::Good, i % 2 ? -1 : 1));
            QCOMPARE(countsByToken(counts, first + second).value("w:cheap"),
                     (TokenCounts::Count{i % 2 ? 0 : 1, 1}));
        }
        QCOMPARE(counts.tableReads(), reads);
        TokenCounts fresh(path);
        QVERIFY(fresh.open());
        QCOMPARE(stateOf(counts, first + second + third), stateOf(fresh, first + second + third));
    }

    // The table holds what the file holds, however much is learned and pruned, in at most 36
    // bytes for each of the most tokens it held at once, and follows the file without being
    // read again.
    void memoryStaysBounded() {
        QTemporaryDir dir;
        const QString path = dir.filePath(TokenCounts::fileName());
        TokenCounts counts(path, 2000);
        QVERIFY(counts.open());
        TokenSet all;
        qsizetype most = 64;
        for (int message = 0; message < 60; ++message) {
            TokenSet some = tokens({"w:frequent"});
            for (int w = 0; w < 100; ++w)
                some.insert("w:many" + QByteArray::number(message * 100 + w));
            QVERIFY(counts.learn(some, message % 3 ? Kind::Good : Kind::Spam, 1));
            all = all + some;
            QVERIFY(counts.size() <= 2000);
            QCOMPARE(counts.heldTokens(), counts.size());
            most = std::max(most, counts.heldTokens());
            QVERIFY(counts.heldBytes() <= 36 * most);
        }
        TokenCounts fresh(path);
        QVERIFY(fresh.open());
        QCOMPARE(stateOf(counts, all), stateOf(fresh, all));
        QCOMPARE(countsByToken(counts, all).value("w:frequent"), (TokenCounts::Count{40, 20}));
        QCOMPARE(counts.tableReads(), 1);
    }

    void errorsAreReported() {
        QTemporaryDir dir;
        TokenCounts counts(dir.filePath(QStringLiteral("no/such/folder/tokens.db")));
        QVERIFY(!counts.open());
        QVERIFY(!counts.error().isEmpty());
        QVERIFY(!counts.learn(first, Kind::Spam, 1));
        QVERIFY(countsByToken(counts, first).isEmpty());
        QVERIFY(!counts.importModel(QByteArray()));
    }
};

QTEST_GUILESS_MAIN(tst_TokenCounts)
#include "tst_tokencounts.moc"
