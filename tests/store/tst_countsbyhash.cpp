#include "store/CountsByHash.h"

#include <QRandomGenerator>
#include <QTest>
#include <unordered_map>

using namespace postwarden;

class tst_CountsByHash final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Whatever is set and removed, in whatever order, every hash finds what was last set for it
    // and a removed or never set one finds nothing. Hashes that start at the same slot are
    // mixed in on purpose, some at the table's end so that their runs wrap around to its start:
    // a removal must leave the later ones of a run reachable.
    void findsWhatWasSet_data() {
        QTest::addColumn<bool>("crowded");
        QTest::newRow("spread hashes") << false;
        QTest::newRow("hashes crowding a few slots") << true;
    }
    void findsWhatWasSet() {
        QFETCH(bool, crowded);
        QRandomGenerator random(7);
        const auto hashOf = [&](quint32 key) {
            // Crowded: the high bits, which choose the slot, shared by many keys, at the table's
            // start and at its end.
            return crowded ? (quint64(key % 2 ? key % 7 + 1 : 0xff - key % 7) << 56) | key
                           : (quint64(key) + 1) * 0x9e3779b97f4a7c15ull;
        };
        CountsByHash table;
        std::unordered_map<quint64, CountsByHash::Counts> expected;
        qsizetype most = 0;
        for (int step = 0; step < 20000; ++step) {
            const quint64 hash = hashOf(random.bounded(3000u));
            const int what = random.bounded(10);
            if (what < 6) {
                const qint64 good = random.bounded(50);
                const qint64 spam = random.bounded(50);
                table.set(hash, good, spam);
                expected[hash] = {false, good, spam};
            } else if (what < 9) {
                table.remove(hash);
                expected.erase(hash);
            } else {
                table.setUnknown(hash);
                expected[hash] = {true, 0, 0};
            }
            most = std::max(most, table.size());
            if (step % 500 == 0 || step == 19999) {
                QCOMPARE(table.size(), qsizetype(expected.size()));
                for (quint32 key = 0; key < 3000; ++key) {
                    const auto found = table.find(hashOf(key));
                    const auto it = expected.find(hashOf(key));
                    QCOMPARE(bool(found), it != expected.end());
                    if (found)
                        QVERIFY(*found == it->second);
                }
            }
        }
        QVERIFY(table.bytes() <= 36 * std::max<qsizetype>(most, 64));
    }

    // Counts the slots cannot hold are held as unknown, never cut short.
    void largeCountsAreUnknown() {
        CountsByHash table;
        table.set(1, CountsByHash::largestCount, 0);
        table.set(2, 0, CountsByHash::largestCount + 1);
        table.set(3, 0, 0);
        QVERIFY(*table.find(1) == (CountsByHash::Counts{false, CountsByHash::largestCount, 0}));
        QVERIFY(table.find(2)->unknown);
        QVERIFY(*table.find(3) == CountsByHash::Counts{});
        QVERIFY(!table.find(4));
    }
};

QTEST_GUILESS_MAIN(tst_CountsByHash)
#include "tst_countsbyhash.moc"
