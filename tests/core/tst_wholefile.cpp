/*
 * Writes, overwrites and reads back small files in a fresh temporary folder per run, to pin down
 * what callers of WholeFile rely on: new content replaces the old completely, a refused write
 * leaves the target in place, and no helper file stays behind. The two replacing tests take their
 * rows from the matching _data methods. Content is checked through WholeFile::read, the folder
 * through a listing that includes hidden files.
 */
#include "core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;

class TestWholeFile final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void replacesWholeAndLeavesNoTemporaries_data() {
        QTest::addColumn<WholeFile::Durability>("durability");
        QTest::addColumn<WholeFile::Access>("access");
        QTest::newRow("synced") << WholeFile::Durability::Synced << WholeFile::Access::Normal;
        QTest::newRow("unsynced") << WholeFile::Durability::Unsynced << WholeFile::Access::Normal;
        QTest::newRow("unsynced, owner only")
            << WholeFile::Durability::Unsynced << WholeFile::Access::OwnerOnly;
    }

    void replacesWholeAndLeavesNoTemporaries() {
        QFETCH(WholeFile::Durability, durability);
        QFETCH(WholeFile::Access, access);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stats.dat"));
        QVERIFY(WholeFile::write(path, QByteArray(100, 'a'), access, durability));
        // The second content is shorter on purpose: 5 bytes over 100, so a write that left the old
        // tail would read back 100 bytes and fail.
        QVERIFY(WholeFile::write(path, QByteArray("short"), access, durability));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray("short"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stats.dat"});
        const bool othersMayRead = QFile(path).permissions() & QFileDevice::ReadOther;
        QCOMPARE(othersMayRead, access == WholeFile::Access::Normal);
    }

    void recordIsOverwrittenInPlace_data() {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("no file yet") << QByteArray() << QByteArray(104, 'n');
        QTest::newRow("same length") << QByteArray(104, 'o') << QByteArray(104, 'n');
        QTest::newRow("longer old file loses its tail") << QByteArray(300, 'o') << QByteArray(104, 'n');
        QTest::newRow("shorter old file") << QByteArray(40, 'o') << QByteArray(104, 'n');
        QTest::newRow("over a sector goes by rename") << QByteArray(104, 'o') << QByteArray(600, 'n');
    }

    void recordIsOverwrittenInPlace() {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, record);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stats.dat"));
        // An empty old value means that no file is made first, so overwriteRecord has to create
        // it.
        if (!old.isEmpty())
            QVERIFY(WholeFile::write(path, old));
        QVERIFY(WholeFile::overwriteRecord(path, record));
        // Exact equality covers both directions of a length change: with 300 old bytes and 104 new
        // ones, 196 stale bytes must be gone; with 40 old ones the file must grow by 64.
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), record);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stats.dat"});
        // A folder in the file's place is refused, not written into.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY(!WholeFile::overwriteRecord(blocked, record));
        QVERIFY(QFileInfo(blocked).isDir());
    }

    void failedWriteKeepsOldContent() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stats.dat"));
        QVERIFY(WholeFile::write(path, "old"));
        // A folder where the file should go cannot be replaced by a file.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        // The inner folder makes blocked non-empty, so a plain folder removal could not clear the
        // way for the file either.
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        QVERIFY(
            !WholeFile::write(blocked, "new", WholeFile::Access::Normal, WholeFile::Durability::Unsynced));
        QVERIFY(QFileInfo(blocked).isDir());
        // QDir::Files leaves out the blocked folder, so a second name here would be a file that
        // the failed write left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stats.dat"});
        // A missing file reads as nullopt, which keeps it distinct from a file that exists but is
        // empty.
        QCOMPARE(WholeFile::read(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
