#include "support/FullDisk.h"
#include "utilities/WholeFile.h"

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
        QVERIFY(WholeFile::write(path, QByteArray("short"), access, durability));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray("short"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stats.dat"});
        const bool othersMayRead = QFile(path).permissions() & QFileDevice::ReadOther;
        QCOMPARE(othersMayRead, access == WholeFile::Access::Normal);
    }

    void fullDiskKeepsTheOldFile_data() {
        QTest::addColumn<WholeFile::Durability>("durability");
        QTest::newRow("synced") << WholeFile::Durability::Synced;
        QTest::newRow("unsynced") << WholeFile::Durability::Unsynced;
    }

    void fullDiskKeepsTheOldFile() {
        QFETCH(WholeFile::Durability, durability);
        test::FullDisk disk(256 * 1024);
        QVERIFY(disk.isMounted());
        const QString path = disk.file(QStringLiteral("config.dat"));
        QVERIFY(WholeFile::write(path, QByteArray(102, 'o')));
        QVERIFY(disk.fill());
        QString failure;
        QVERIFY(!WholeFile::write(path, QByteArray(102, 'n'), WholeFile::Access::OwnerOnly, durability,
                                  &failure));
        QVERIFY2(failure.contains(QLatin1String("No space left on device")), qPrintable(failure));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray(102, 'o'));
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".filler", "config.dat"}));
        disk.makeRoom();
        QVERIFY(WholeFile::write(path, QByteArray(102, 'n'), WholeFile::Access::OwnerOnly, durability));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray(102, 'n'));
    }

    void failedWriteKeepsOldContent() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stats.dat"));
        QVERIFY(WholeFile::write(path, "old"));
        // A folder where the file should go cannot be replaced by a file.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        QVERIFY(
            !WholeFile::write(blocked, "new", WholeFile::Access::Normal, WholeFile::Durability::Unsynced));
        QVERIFY(QFileInfo(blocked).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stats.dat"});
        QCOMPARE(WholeFile::read(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    }

    // A file read whole up to a limit: at the limit it is read, one byte over it is not, and
    // what is no readable file gives nothing.
    void readUpToALimit_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("read");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("a few bytes") << QByteArray("+OK\r\nFrom: a@b\r\n") << true;
        QTest::newRow("at the limit") << QByteArray(4096, 'x') << true;
        QTest::newRow("one byte over") << QByteArray(4097, 'x') << false;
        QTest::newRow("NUL and Ctrl-Z bytes") << QByteArray("a\0b\x1a"
                                                            "c",
                                                            5)
                                              << true;
    }
    void readUpToALimit() {
        QFETCH(QByteArray, content);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("1.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        const std::optional<QByteArray> got = WholeFile::read(path, 4096);
        QCOMPARE(got.has_value(), read);
        if (read)
            QCOMPARE(*got, content);
    }

    void readUpToALimitGivesNothingForNoFile() {
        QTemporaryDir dir;
        QVERIFY(!WholeFile::read(dir.filePath(QStringLiteral("missing.txt")), 4096));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(!WholeFile::read(dir.filePath(QStringLiteral("folder")), 4096));
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
