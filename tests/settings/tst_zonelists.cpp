#include "support/TestEnvironment.h"
#include "utilities/TextLines.h"

#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

class TestZoneLists final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void firstRunWritesDefaults() {
        TestEnvironment env;
        env.setup.loadZoneLists();
        QCOMPARE(env.setup.zones.toBeUsed().size(), 3);
        QCOMPARE(env.setup.zones.pickList().size(), 13);
        const QByteArray file = env.readFile(QStringLiteral("BLs.dat"));
        const QList<QByteArray> lines = TextLines::split(file);
        QCOMPARE(lines.size(), 3 + 1 + 13);
        QCOMPARE(lines.at(3), QByteArray("----"));
        QVERIFY(file.endsWith("\r\n"));
        QCOMPARE(file.count("\r\n"), 17);
        // Sixteen distinct zones, each list sorted without regard to case.
        QStringList all = env.setup.zones.toBeUsed() + env.setup.zones.pickList();
        all.removeDuplicates();
        QCOMPARE(all.size(), 16);
        for (const QStringList& list : {env.setup.zones.toBeUsed(), env.setup.zones.pickList()}) {
            QStringList sorted = list;
            sorted.sort(Qt::CaseInsensitive);
            QCOMPARE(list, sorted);
        }
    }

    void readingRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("toBeUsed");
        QTest::addColumn<QStringList>("pickList");
        QTest::newRow("both parts") << QByteArray("b.org\r\na.org\r\n----\r\nz.net\r\ny.net\r\n")
                                    << QStringList{"a.org", "b.org"} << QStringList{"y.net", "z.net"};
        QTest::newRow("no separator")
            << QByteArray("one.org\r\ntwo.org\r\n") << QStringList{"one.org", "two.org"} << QStringList{};
        QTest::newRow("first part and separator only")
            << QByteArray("one.org\r\n----\r\n") << QStringList{"one.org"} << QStringList{};
        QTest::newRow("further separators skipped")
            << QByteArray("a.org\r\n----\r\nb.net\r\n----\r\nc.net\r\n") << QStringList{"a.org"}
            << QStringList{"b.net", "c.net"};
        QTest::newRow("empty line is an entry")
            << QByteArray("a.org\r\n\r\n----\r\n") << QStringList{"", "a.org"} << QStringList{};
        QTest::newRow("duplicates kept, case-blind order")
            << QByteArray("b.org\r\nA.org\r\nb.org\r\n") << QStringList{"A.org", "b.org", "b.org"}
            << QStringList{};
        QTest::newRow("last line without line end")
            << QByteArray("a.org\r\n----\r\nz.net") << QStringList{"a.org"} << QStringList{"z.net"};
    }

    void readingRules() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, toBeUsed);
        QFETCH(QStringList, pickList);
        TestEnvironment env;
        env.writeFile(QStringLiteral("BLs.dat"), file);
        env.setup.loadZoneLists();
        QCOMPARE(env.setup.zones.toBeUsed(), toBeUsed);
        QCOMPARE(env.setup.zones.pickList(), pickList);
    }

    void emptyToBeUsedIsNeverWrittenAndReloads() {
        TestEnvironment env;
        const QByteArray file("----\r\nreserve.org\r\n");
        env.writeFile(QStringLiteral("BLs.dat"), file);
        env.setup.loadZoneLists();
        QVERIFY(env.setup.zones.toBeUsed().isEmpty());
        QCOMPARE(env.setup.zones.pickList(), QStringList{"reserve.org"});
        QVERIFY(!env.setup.saveZoneLists());
        QCOMPARE(env.readFile(QStringLiteral("BLs.dat")), file);

        // Still counts as not loaded: the next load reads the file again, without doubling.
        env.writeFile(QStringLiteral("BLs.dat"), "used.org\r\n----\r\nreserve.org\r\n");
        env.setup.loadZoneLists();
        QCOMPARE(env.setup.zones.toBeUsed(), QStringList{"used.org"});
        QCOMPARE(env.setup.zones.pickList(), QStringList{"reserve.org"});
    }

    void loadedListsAreNotReloaded() {
        TestEnvironment env;
        env.writeFile(QStringLiteral("BLs.dat"), "used.org\r\n");
        env.setup.loadZoneLists();
        env.setup.zones.addToBeUsed(QStringLiteral("added.org"));
        env.setup.loadZoneLists();
        QCOMPARE(env.setup.zones.toBeUsed(), (QStringList{"added.org", "used.org"}));
        env.setup.saveZoneLists();
        QCOMPARE(env.readFile(QStringLiteral("BLs.dat")), QByteArray("added.org\r\nused.org\r\n----\r\n"));
    }

    void lowerCaseZoneSortsAmongOthers() {
        ZoneLists zones;
        zones.addToPickList(QStringLiteral("Beta.org"));
        zones.addToPickList(QStringLiteral("delta.org"));
        zones.addToPickList(QStringLiteral("charlie.org"));
        zones.addToPickList(QStringLiteral("ALPHA.org"));
        QCOMPARE(zones.pickList(), (QStringList{"ALPHA.org", "Beta.org", "charlie.org", "delta.org"}));
    }
};

QTEST_GUILESS_MAIN(TestZoneLists)
#include "tst_zonelists.moc"
