#include "settings/IniSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;

class tst_IniSettings final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void learnedStageRoundTrip() {
        QTemporaryDir dir;
        const QString path = dir.filePath(IniSettings::fileName());
        IniSettings fresh;
        fresh.load(path);
        QVERIFY(fresh.learnedEnabled);
        QVERIFY(!fresh.acceptSureGood);
        QVERIFY(fresh.learnedHamThreshold < fresh.learnedSpamThreshold);

        IniSettings written;
        written.learnedEnabled = false;
        written.acceptSureGood = true;
        written.learnedSpamThreshold = 0.75;
        written.learnedHamThreshold = 0.125;
        QVERIFY(written.save(path));
        IniSettings read;
        read.load(path);
        QCOMPARE(read.learnedEnabled, false);
        QCOMPARE(read.acceptSureGood, true);
        QCOMPARE(read.learnedSpamThreshold, 0.75);
        QCOMPARE(read.learnedHamThreshold, 0.125);
    }

    // A threshold edited by hand into something that is not a score keeps the default; a ham
    // threshold above the spam threshold is brought down to it.
    void thresholdsByHand_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<double>("spam");
        QTest::addColumn<double>("ham");
        const IniSettings d;
        QTest::newRow("words") << QByteArray("spamThreshold=high\nhamThreshold=low\n")
                               << d.learnedSpamThreshold << d.learnedHamThreshold;
        QTest::newRow("out of range") << QByteArray("spamThreshold=1.5\nhamThreshold=-0.1\n")
                                      << d.learnedSpamThreshold << d.learnedHamThreshold;
        QTest::newRow("ham above spam") << QByteArray("spamThreshold=0.6\nhamThreshold=0.8\n") << 0.6 << 0.6;
        QTest::newRow("edges") << QByteArray("spamThreshold=1\nhamThreshold=0\n") << 1.0 << 0.0;
    }
    void thresholdsByHand() {
        QFETCH(QByteArray, lines);
        QFETCH(double, spam);
        QFETCH(double, ham);
        QTemporaryDir dir;
        const QString path = dir.filePath(IniSettings::fileName());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[learned]\n" + lines);
        file.close();
        IniSettings read;
        read.load(path);
        QCOMPARE(read.learnedSpamThreshold, spam);
        QCOMPARE(read.learnedHamThreshold, ham);
    }
};

QTEST_GUILESS_MAIN(tst_IniSettings)
#include "tst_inisettings.moc"
