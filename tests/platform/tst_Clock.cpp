#include "platform/Clock.h"

#include <QtTest>

using namespace postwarden;

class TestClock final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void formats_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("shortDate");
        QTest::addColumn<QString>("general");
        const QDate day(2002, 10, 20);
        QTest::newRow("afternoon") << QDateTime(day, QTime(15, 4, 5)) << "10/20/2002"
                                   << "10/20/2002 3:04:05 PM";
        QTest::newRow("midnight") << QDateTime(day, QTime(0, 0, 0)) << "10/20/2002"
                                  << "10/20/2002 12:00:00 AM";
        QTest::newRow("noon") << QDateTime(day, QTime(12, 0, 9)) << "10/20/2002"
                              << "10/20/2002 12:00:09 PM";
        QTest::newRow("last second of the day") << QDateTime(day, QTime(23, 59, 59)) << "10/20/2002"
                                                << "10/20/2002 11:59:59 PM";
        QTest::newRow("single-digit month and day")
            << QDateTime(QDate(2026, 1, 5), QTime(9, 30, 0)) << "01/05/2026"
            << "01/05/2026 9:30:00 AM";
        QTest::newRow("two-digit hours") << QDateTime(QDate(2026, 12, 31), QTime(22, 10, 0)) << "12/31/2026"
                                         << "12/31/2026 10:10:00 PM";
        QTest::newRow("year below 1000") << QDateTime(QDate(987, 3, 4), QTime(10, 0, 1)) << "03/04/0987"
                                         << "03/04/0987 10:00:01 AM";
    }

    void formats() {
        QFETCH(QDateTime, when);
        QFETCH(QString, shortDate);
        QFETCH(QString, general);
        QCOMPARE(Clock::shortDate(when.date()), shortDate);
        QCOMPARE(Clock::generalDateTime(when), general);
        // The same as Qt's own formatting of the layout.
        QCOMPARE(general, when.toString(QStringLiteral("MM/dd/yyyy h:mm:ss AP")));
    }

    // The system clock's texts are those of the local time now, and follow it into the next
    // second.
    void systemClockShowsTheTimeNow() {
        const SystemClock clock;
        for (int round = 0; round < 2; ++round) {
            const QDateTime before = QDateTime::currentDateTime();
            const QString general = clock.generalDateTime();
            const QString shortDate = clock.shortDate();
            const QDateTime after = QDateTime::currentDateTime();
            QVERIFY2(general == Clock::generalDateTime(before) || general == Clock::generalDateTime(after),
                     qPrintable(general));
            QVERIFY(shortDate == Clock::shortDate(before.date()) ||
                    shortDate == Clock::shortDate(after.date()));
            QTest::qWait(1100);
        }
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_Clock.moc"
