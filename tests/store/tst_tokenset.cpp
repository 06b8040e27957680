#include "store/TokenSet.h"

#include <QTest>

using namespace postwarden;

class tst_TokenSet final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Each token is held once, in the order it was first put in; with a limit, the first
    // distinct tokens are kept and a later one is refused, however often the earlier ones
    // come again.
    void firstDistinctTokensWin() {
        TokenSet set(1000);
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < 1500; ++i)
                set.insert("w:" + QByteArray::number(i));
        QCOMPARE(set.size(), 1000);
        QVERIFY(set.full());
        for (int i = 0; i < 1000; ++i) {
            QCOMPARE(set.at(i), QByteArrayView("w:" + QByteArray::number(i)));
            QCOMPARE(set.hashAt(i), TokenSet::hashOf(set.at(i)));
        }
        QVERIFY(set.contains("w:999"));
        QVERIFY(!set.contains("w:1000"));
        QVERIFY(!set.insert("w:1000"));
        QVERIFY(!set.insert("w:5"));
    }

    // Two sets are equal when they hold the same tokens, in whatever order; tokens that differ
    // only in a byte past another's end are different tokens.
    void equality() {
        const TokenSet a{"w:one", "w:two", "d:three.example"};
        const TokenSet b{"d:three.example", "w:one", "w:two"};
        QVERIFY(a == b);
        QVERIFY(!(a == TokenSet{"w:one", "w:two"}));
        QVERIFY(!(a == TokenSet{"w:one", "w:two", "d:three.exampl"}));
        QVERIFY(!(TokenSet{QByteArrayView("w:a\0b", 5)} == TokenSet{"w:a"}));
        QCOMPARE(a.toSet(), (QSet<QByteArray>{"w:one", "w:two", "d:three.example"}));
        QVERIFY(TokenSet().isEmpty());
        QVERIFY(!TokenSet().contains("w:one"));
    }
};

QTEST_GUILESS_MAIN(tst_TokenSet)
#include "tst_tokenset.moc"
