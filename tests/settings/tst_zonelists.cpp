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

    void lineEnds_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("CR LF") << QByteArray("b.org\r\na.org\r\n----\r\nz.net\r\n");
        QTest::newRow("LF") << QByteArray("b.org\na.org\n----\nz.net\n");
        QTest::newRow("CR") << QByteArray("b.org\ra.org\r----\rz.net\r");
        QTest::newRow("mixed, no last end") << QByteArray("b.org\na.org\r----\r\nz.net");
        QTest::newRow("Ctrl-Z ends the text")
            << QByteArray("b.org\r\na.org\r\n----\r\nz.net\r\n\x1ajunk.org\r\n");
    }

    void lineEnds() {
        QFETCH(QByteArray, file);
        TestEnvironment env;
        env.writeFile(QStringLiteral("BLs.dat"), file);
        env.setup.loadZoneLists();
        QCOMPARE(env.setup.zones.toBeUsed(), (QStringList{"a.org", "b.org"}));
        QCOMPARE(env.setup.zones.pickList(), QStringList{"z.net"});
    }

    // A damaged or hostile BLs.dat: what fits the limits is used, the rest is ignored with a log
    // entry naming the file and the limit, and the program goes on.
    void bounds_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("toBeUsed");
        QTest::addColumn<int>("pickList");
        QTest::addColumn<QByteArray>("logged");

        const QByteArray longest(ZoneLists::maxLineBytes, 'a');
        QTest::newRow("longest line kept")
            << QByteArray(longest + "\r\n----\r\nz.net\r\n") << 1 << 1 << QByteArray();
        QTest::newRow("over-long line left out")
            << QByteArray("a.org\r\n" + longest + "b\r\nc.org\r\n----\r\n" + longest + "x\r\nz.net\r\n") << 2
            << 1 << QByteArray("BLs.dat: 2 line(s) longer than 255 bytes are ignored.");
        QTest::newRow("over-long line without end")
            << QByteArray("a.org\r\n" + QByteArray(100000, 'x')) << 1 << 0
            << QByteArray("BLs.dat: 1 line(s) longer than 255 bytes are ignored.");

        // Lines of "a.org" + CR LF (7 bytes): the byte limit falls inside a line, which is left out.
        const qsizetype lines = 2 * ZoneLists::maxBytes / 7;
        QByteArray many;
        many.reserve(lines * 7);
        for (qsizetype i = 0; i < lines; ++i)
            many += "a.org\r\n";
        const int fit = int(ZoneLists::maxBytes / 7);
        QTest::newRow("too many bytes") << many << fit << 0
                                        << QByteArray("BLs.dat: only the first 262144 bytes are read; "
                                                      "the rest of the file is ignored.");
        QByteArray exact = many.left(ZoneLists::maxBytes - ZoneLists::maxBytes % 7);
        QTest::newRow("up to the limit") << exact << fit << 0 << QByteArray();
        const qsizetype half = ZoneLists::maxBytes / 2 / 7 * 7;
        const QByteArray split = many.left(half) + "----\r\n" + many.mid(half);
        QTest::newRow("reserve past the limit")
            << split << int(half / 7) << -1 << QByteArray("only the first 262144 bytes");
    }

    void bounds() {
        QFETCH(QByteArray, file);
        QFETCH(int, toBeUsed);
        QFETCH(int, pickList);
        QFETCH(QByteArray, logged);
        TestEnvironment env;
        env.writeFile(QStringLiteral("BLs.dat"), file);
        env.setup.loadZoneLists();
        QCOMPARE(env.setup.zones.toBeUsed().size(), toBeUsed);
        if (pickList >= 0)
            QCOMPARE(env.setup.zones.pickList().size(), pickList);
        // No zone is a line cut in two, and none is longer than the line limit.
        for (const QStringList& list : {env.setup.zones.toBeUsed(), env.setup.zones.pickList()}) {
            for (const QString& zone : list)
                QVERIFY2(zone.size() <= ZoneLists::maxLineBytes &&
                             (zone.size() > 200 || zone == "a.org" || zone == "c.org" || zone == "z.net"),
                         qPrintable(zone.left(40)));
        }
        if (logged.isEmpty())
            QVERIFY(!env.logText().contains("BLs.dat"));
        else
            QVERIFY2(env.logText().contains(logged), env.logText().constData());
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
