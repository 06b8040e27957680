#include "utilities/KeptFile.h"
#include "utilities/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace postwarden;

class TestKeptFile final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void recordIsOverwrittenInPlace_data() {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("no file yet") << QByteArray() << QByteArray(104, 'n');
        QTest::newRow("same length") << QByteArray(104, 'o') << QByteArray(104, 'n');
        QTest::newRow("longer old file loses its tail") << QByteArray(300, 'o') << QByteArray(104, 'n');
        QTest::newRow("shorter old file") << QByteArray(40, 'o') << QByteArray(104, 'n');
    }

    void recordIsOverwrittenInPlace() {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, record);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stats.dat"));
        if (!old.isEmpty())
            QVERIFY(WholeFile::write(path, old));
        KeptFile file(O_WRONLY | O_CREAT, 0644);
        QVERIFY(file.overwriteRecord(path, record));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), record);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stats.dat"});
        // More than a sector is refused: it could tear.
        QVERIFY(!file.overwriteRecord(path, QByteArray(KeptFile::sectorSize + 1, 'x')));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), record);
    }

    // Between two writes the file may be deleted, replaced by another, or a folder may take its
    // name: each write lands in the file that has the name then, or fails.
    void followsTheNameBetweenWrites() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        KeptFile file(O_WRONLY | O_APPEND | O_CREAT, 0644);
        const auto append = [&](const QByteArray& bytes) {
            const int fd = file.open(path);
            return fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        };
        QVERIFY(append("one "));
        QVERIFY(append("two "));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray("one two "));

        QVERIFY(QFile::remove(path));
        QVERIFY(append("three "));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray("three "));

        QVERIFY(WholeFile::write(path, "replaced "));
        QVERIFY(append("four"));
        QCOMPARE(WholeFile::read(path).value_or(QByteArray()), QByteArray("replaced four"));

        qint64 size = 0;
        QVERIFY(file.open(path, &size) >= 0);
        QCOMPARE(size, qint64(13));

        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!append("five"));
        QVERIFY(QFileInfo(path).isDir());
    }
};

QTEST_GUILESS_MAIN(TestKeptFile)
#include "tst_keptfile.moc"
