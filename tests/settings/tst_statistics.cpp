#include "settings/StatsFile.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

class TestStatistics final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void firstRunStartsToday() {
        TestEnvironment env;
        env.setup.loadStats();
        QCOMPARE(env.setup.stats.firstStarted, QStringLiteral("10/20/2002"));
        QCOMPARE(env.setup.stats.statsDay, QStringLiteral("10/20/2002"));
        QVERIFY(!QFile::exists(env.path(QStringLiteral("stats.dat"))));
        env.setup.countGoodMessage(QStringLiteral("12345"));
        const QByteArray file = env.readFile(QStringLiteral("stats.dat"));
        QCOMPARE(file.size(), 104);
        AppStats read;
        QCOMPARE(StatsFile::decode(file, read), AppStats::fieldCount);
        QCOMPARE(read.totalGood, 1.0);
        QCOMPARE(read.todayGoodBytes, 12345.0);
    }

    void counting_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<double>("bytes");
        QTest::newRow("plain number") << QStringLiteral("12345") << 12345.0;
        QTest::newRow("number then text") << QStringLiteral("2048 bytes") << 2048.0;
        QTest::newRow("no leading digit") << QStringLiteral("x12") << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
    }

    void counting() {
        QFETCH(QString, size);
        QFETCH(double, bytes);
        TestEnvironment env;
        env.setup.loadStats();
        env.setup.countSpamMessage(size);
        env.setup.countSpamMessage(size);
        env.setup.countGoodMessage(QStringLiteral("10"));
        const AppStats& s = env.setup.stats;
        QCOMPARE(s.totalSpam, 2.0);
        QCOMPARE(s.todaySpam, 2.0);
        QCOMPARE(s.totalSpamBytes, 2 * bytes);
        QCOMPARE(s.todaySpamBytes, 2 * bytes);
        QCOMPARE(s.totalGood, 1.0);
        QCOMPARE(s.totalGoodBytes, 10.0);
    }

    void dailyResetKeepsTotals() {
        TestEnvironment env;
        AppStats yesterday;
        yesterday.firstStarted = QStringLiteral("01/02/2001");
        yesterday.statsDay = QStringLiteral("10/19/2002");
        yesterday.reservedTotals = QByteArray("ABCDEFGH");
        yesterday.reservedDaily = QByteArray("12345678");
        yesterday.totalGood = 50;
        yesterday.totalSpamBytes = 9000;
        yesterday.todayGood = 5;
        yesterday.todaySpam = 6;
        yesterday.todayGoodBytes = 700;
        yesterday.todaySpamBytes = 800;
        const QByteArray file = StatsFile::encode(yesterday);
        env.writeFile(QStringLiteral("stats.dat"), file);

        env.setup.loadStats();
        const AppStats& s = env.setup.stats;
        QCOMPARE(s.statsDay, QStringLiteral("10/20/2002"));
        QCOMPARE(s.firstStarted, QStringLiteral("01/02/2001"));
        QCOMPARE(s.totalGood, 50.0);
        QCOMPARE(s.totalSpamBytes, 9000.0);
        QCOMPARE(s.reservedTotals, QByteArray("ABCDEFGH"));
        QCOMPARE(s.reservedDaily, QByteArray(8, '\0'));
        QCOMPARE(s.todayGood + s.todaySpam + s.todayGoodBytes + s.todaySpamBytes, 0.0);
        // The reset lives in memory until the next save.
        QCOMPARE(env.readFile(QStringLiteral("stats.dat")), file);
        env.setup.saveStats();
        AppStats saved;
        StatsFile::decode(env.readFile(QStringLiteral("stats.dat")), saved);
        QCOMPARE(saved, s);

        // Loading again the same day changes nothing.
        env.setup.countGoodMessage(1.0);
        const AppStats before = s;
        env.setup.loadStats();
        QCOMPARE(env.setup.stats, before);
    }

    void sameDayKeepsReservedDaily() {
        TestEnvironment env;
        AppStats today;
        today.firstStarted = today.statsDay = QStringLiteral("10/20/2002");
        today.reservedDaily = QByteArray("87654321");
        today.todaySpam = 3;
        env.writeFile(QStringLiteral("stats.dat"), StatsFile::encode(today));
        env.setup.loadStats();
        QCOMPARE(env.setup.stats, today);
    }

    void shortFileKeepsWhatWasRead() {
        TestEnvironment env;
        AppStats full;
        full.firstStarted = QStringLiteral("01/02/2001");
        full.statsDay = QStringLiteral("10/20/2002");
        full.totalGood = 7;
        full.totalSpam = 8;
        // Cut inside totalGoodBytes: the first four fields stand, the rest keep their values.
        env.writeFile(QStringLiteral("stats.dat"), StatsFile::encode(full).left(12 + 8 + 16 + 4));
        env.setup.loadStats();
        const AppStats& s = env.setup.stats;
        QCOMPARE(s.firstStarted, QStringLiteral("01/02/2001"));
        QCOMPARE(s.totalGood, 7.0);
        QCOMPARE(s.totalSpam, 8.0);
        QCOMPARE(s.totalGoodBytes, 0.0);
        QCOMPARE(s.statsDay, QStringLiteral("10/20/2002")); // from the daily reset
        QVERIFY(env.logText().contains("stats.dat is short or unreadable: 4 of 12"));
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
