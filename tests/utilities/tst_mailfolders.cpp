#include "utilities/MaildirReader.h"
#include "utilities/MboxReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace postwarden;

namespace {
QByteArrayList readMbox(const QByteArray& bytes, qint64 cap, qint64* skipped = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    MboxReader reader(buffer, cap);
    QByteArrayList messages;
    QByteArray message;
    while (reader.next(message))
        messages << message;
    if (skipped)
        *skipped = reader.skipped();
    return messages;
}

QByteArrayList readMaildir(const QString& path, qint64 cap, qint64* skipped = nullptr,
                           bool* failed = nullptr) {
    MaildirReader reader(path, cap);
    QByteArrayList messages;
    QByteArray message;
    while (reader.next(message))
        messages << message;
    if (skipped)
        *skipped = reader.skipped();
    if (failed)
        *failed = reader.failed();
    std::sort(messages.begin(), messages.end());
    return messages;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

class TestMailFolders final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void mboxMessages_data() {
        QTest::addColumn<QByteArray>("mbox");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QByteArrayList>("messages");
        QTest::addColumn<qint64>("skipped");
        const qint64 big = 1024 * 1024;
        const qsizetype piece = MboxReader::pieceBytes;

        QTest::newRow("empty file") << QByteArray() << big << QByteArrayList{} << qint64(0);
        QTest::newRow("two messages, LF")
            << QByteArray("From a@b Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody 1\n\n"
                          "From c@d Mon Jan  1 00:00:01 2024\nSubject: two\n\nbody 2\n")
            << big << QByteArrayList{"Subject: one\n\nbody 1\n", "Subject: two\n\nbody 2\n"} << qint64(0);
        QTest::newRow("CR LF lines keep their ends")
            << QByteArray("From a\r\nSubject: one\r\n\r\nbody\r\n\r\nFrom b\r\nSubject: two\r\n\r\nx\r\n")
            << big << QByteArrayList{"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nx\r\n"}
            << qint64(0);
        QTest::newRow("quoted From lines lose one >")
            << QByteArray("From a\nS: 1\n\n>From here\n>>From there\n> From not\nFrom\n>Fromage\n") << big
            << QByteArrayList{"S: 1\n\nFrom here\n>From there\n> From not\nFrom\n>Fromage\n"} << qint64(0);
        QTest::newRow("a lone message saved without a From line")
            << QByteArray("Subject: lone\n\nbody") << big << QByteArrayList{"Subject: lone\n\nbody"}
            << qint64(0);
        QTest::newRow("text before the first From line is a message")
            << QByteArray("Subject: early\n\nFrom a\nSubject: late\n") << big
            << QByteArrayList{"Subject: early\n", "Subject: late\n"} << qint64(0);
        QTest::newRow("only From lines and blank lines")
            << QByteArray("\n\nFrom a\nFrom b\n\n\r\nFrom c") << big << QByteArrayList{} << qint64(0);
        QTest::newRow("no blank line before the separator")
            << QByteArray("From a\nS: 1\nFrom b\nS: 2\n") << big << QByteArrayList{"S: 1\n", "S: 2\n"}
            << qint64(0);
        QTest::newRow("message over the cap is skipped, the next is read")
            << QByteArray("From a\n" + QByteArray(200, 'x') + "\n\nFrom b\nS: small\n") << qint64(100)
            << QByteArrayList{"S: small\n"} << qint64(1);
        QTest::newRow("message exactly at the cap is read")
            << QByteArray("From a\n" + QByteArray(99, 'x') + "\n") << qint64(100)
            << QByteArrayList{QByteArray(99, 'x') + "\n"} << qint64(0);
        QTest::newRow("one enormous line, no separators")
            << QByteArray(3 * piece + 17, 'y') << qint64(piece) << QByteArrayList{} << qint64(1);
        QTest::newRow("From inside a long line is no separator")
            << QByteArray("From a\n" + QByteArray(piece, 'x') + "From inside\n") << big
            << QByteArrayList{QByteArray(piece, 'x') + "From inside\n"} << qint64(0);
        QTest::newRow("long From line is left out whole")
            << QByteArray("From " + QByteArray(2 * piece, 'f') + "\nS: 1\n") << big
            << QByteArrayList{"S: 1\n"} << qint64(0);
        QTest::newRow("NUL bytes and a lone CR") << QByteArray("From a\nS: \0\r1\n", 14) << big
                                                 << QByteArrayList{QByteArray("S: \0\r1\n", 7)} << qint64(0);
    }

    void mboxMessages() {
        QFETCH(QByteArray, mbox);
        QFETCH(qint64, cap);
        QFETCH(QByteArrayList, messages);
        QFETCH(qint64, skipped);
        qint64 gotSkipped = -1;
        QCOMPARE(readMbox(mbox, cap, &gotSkipped), messages);
        QCOMPARE(gotSkipped, skipped);
    }

    // Whatever the names and kinds of entries, only the regular files of cur/ and new/ are
    // read, and nothing that a link points at.
    void maildirReadsOnlyItsOwnFiles() {
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("secret")), "Subject: secret\n"));
        QTemporaryDir dir;
        QDir root(dir.path());
        for (const char* sub : {"cur", "new", "tmp"})
            QVERIFY(root.mkdir(QString::fromLatin1(sub)));
        QVERIFY(writeFile(root.filePath(QStringLiteral("cur/1.host:2,S")), "Subject: seen\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("new/2.host")), "Subject: new\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("new/.hidden")), "Subject: hidden\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("new/empty")), ""));
        QVERIFY(writeFile(root.filePath(QStringLiteral("tmp/3.host")), "Subject: in delivery\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("cur/big")), QByteArray(101, 'b')));
        QVERIFY(writeFile(root.filePath(QStringLiteral("cur/at-cap")), QByteArray(100, 'c')));
        // A name that is not UTF-8 is opened byte for byte.
        const QByteArray oddName =
            QFile::encodeName(root.filePath(QStringLiteral("cur/"))) + "\xff\xfe odd :2,";
        QVERIFY(writeFile(QFile::decodeName(oddName), "Subject: odd name\n"));
        QVERIFY(root.mkdir(QStringLiteral("cur/folder")));
        QVERIFY(writeFile(root.filePath(QStringLiteral("cur/folder/inner")), "Subject: inner\n"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret")),
                            root.filePath(QStringLiteral("cur/link"))));
        QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("new/dirlink"))));
        QCOMPARE(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("new/pipe"))).constData(), 0600), 0);

        qint64 skipped = -1;
        bool failed = true;
        QByteArrayList expected{QByteArray(100, 'c'), "Subject: new\n", "Subject: odd name\n",
                                "Subject: seen\n"};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(readMaildir(dir.path(), 100, &skipped, &failed), expected);
        QCOMPARE(skipped, qint64(1));
        QVERIFY(!failed);
    }

    void maildirShapes_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("isMaildir");
        QTest::addColumn<int>("messages");
        QTest::newRow("cur and new") << QStringList{"cur", "new"} << true << 2;
        QTest::newRow("only new") << QStringList{"new"} << true << 1;
        QTest::newRow("only cur") << QStringList{"cur"} << true << 1;
        QTest::newRow("neither") << QStringList{"tmp", "other"} << false << 0;
    }

    void maildirShapes() {
        QFETCH(QStringList, folders);
        QFETCH(bool, isMaildir);
        QFETCH(int, messages);
        QTemporaryDir dir;
        for (const QString& f : folders) {
            QVERIFY(QDir(dir.path()).mkdir(f));
            QVERIFY(writeFile(dir.filePath(f + QStringLiteral("/m")), "Subject: m\n"));
        }
        QCOMPARE(MaildirReader::isMaildir(dir.path()), isMaildir);
        bool failed = true;
        QCOMPARE(readMaildir(dir.path(), 1000, nullptr, &failed).size(), messages);
        QVERIFY(!failed);
    }

    void maildirThatIsNoFolder() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeFile(file, "From a\n"));
        QVERIFY(!MaildirReader::isMaildir(file));
        QVERIFY(!MaildirReader::isMaildir(dir.filePath(QStringLiteral("missing"))));
        bool failed = false;
        QVERIFY(readMaildir(dir.filePath(QStringLiteral("missing")), 1000, nullptr, &failed).isEmpty());
        QVERIFY(failed);
    }
};

QTEST_GUILESS_MAIN(TestMailFolders)
#include "tst_mailfolders.moc"
