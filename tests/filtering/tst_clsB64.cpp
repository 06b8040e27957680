#include "filtering/clsB64.h"
#include "filtering/modBase64.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;

namespace {
clsB64::Bytes bytes(const QByteArray& b) {
    return clsB64::Bytes(b.begin(), b.end());
}
QByteArray text(const clsB64::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}
} // namespace

class tst_clsB64 final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { codec.Init(); }

    void rfcVectors_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        // RFC 4648 section 10, the same alphabet and padding as RFC 2045.
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        QTest::newRow("all symbols")
            << QByteArray::fromHex("00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc"
                                   "31cb3d35db7e39ebbf3dfbf")
            << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        QTest::newRow("high bytes") << QByteArray::fromHex("fffefd") << QByteArray("//79");
    }
    void rfcVectors() {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        clsB64::Bytes out;
        codec.Encode(bytes(plain), out);
        QCOMPARE(text(out), encoded);
        clsB64::Bytes back{'x'};
        codec.Decode(bytes(encoded), back);
        QCOMPARE(text(back),
                 plain.isEmpty() ? QByteArray("x") : plain); // empty input leaves the output alone
        QCOMPARE(modBase64::decodeBase64Line(encoded), plain);
    }

    void oddInput_data() {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("symbol outside the alphabet is 0") << QByteArray("Zm*v") << QByteArray("f`/");
        QTest::newRow("line break counts as a symbol") << QByteArray("Zm9\n") << QByteArray("fo@");
        QTest::newRow("trailing blank drops the short group")
            << QByteArray("Zm9vYmFy ") << QByteArray("foobar");
        QTest::newRow("two symbols") << QByteArray("Zm") << QByteArray();
        QTest::newRow("short padded group") << QByteArray("Z=") << QByteArray();
        QTest::newRow("lone pad") << QByteArray("=") << QByteArray();
        QTest::newRow("padded after a partial group") << QByteArray("Zm9vY g==") << QByteArray("foo\x02");
    }
    void oddInput() {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, decoded);
        QCOMPARE(modBase64::decodeBase64Line(encoded), decoded);
    }

    void span_data() {
        QTest::addColumn<int>("inputSize");
        QTest::addColumn<int>("spanSize");
        QTest::addColumn<QList<int>>("lineLengths");
        QTest::addColumn<int>("spanSizeAfter");
        QTest::newRow("100 bytes, default size") << 100 << 0 << QList<int>{78, 24} << 76;
        QTest::newRow("152 bytes, two full lines") << 152 << 76 << QList<int>{78, 78} << 76;
        QTest::newRow("empty") << 0 << 10 << QList<int>{} << 10;
    }
    void span() {
        QFETCH(int, inputSize);
        QFETCH(int, spanSize);
        QFETCH(QList<int>, lineLengths);
        QFETCH(int, spanSizeAfter);
        clsB64::Bytes in(static_cast<std::size_t>(inputSize));
        for (int i = 0; i < inputSize; ++i)
            in[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('A' + i % 26);
        QList<QString> lines;
        codec.Span(in, lines, spanSize, QStringLiteral("\r\n"));
        QCOMPARE(spanSize, spanSizeAfter);
        QList<int> lengths;
        for (const QString& l : lines)
            lengths.append(static_cast<int>(l.size()));
        QCOMPARE(lengths, lineLengths);
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i].endsWith(QStringLiteral("\r\n")), lineLengths[i] == spanSizeAfter + 2);
        clsB64::Bytes back;
        int size = 0;
        codec.Unspan(lines, back, size, QStringLiteral("\r\n"));
        QCOMPARE(size, 76);
        QCOMPARE(back, in);
    }

    void unspanCutsAtSeparatorAndKeepsLinesWithout() {
        clsB64::Bytes out;
        int size = 4;
        codec.Unspan({QStringLiteral("ab|cd"), QStringLiteral("ef")}, out, size, QStringLiteral("|"));
        QCOMPARE(text(out), QByteArray("abef"));
        codec.Unspan({QStringLiteral("ab|"), QStringLiteral("c")}, out, size, QString());
        QCOMPARE(text(out), QByteArray("ab|c"));
    }

    void textAndFiles() {
        clsB64::Bytes ary;
        codec.StrToAry(QString::fromLatin1("caf\xe9"), ary);
        QCOMPARE(text(ary), QByteArray("caf\xe9"));
        QString s;
        codec.AryToStr(ary, s);
        QCOMPARE(s, QString::fromLatin1("caf\xe9"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        QVERIFY(codec.Save(bytes(QByteArray(100, 'x')), path));
        QVERIFY(
            codec.Save(bytes(QByteArray("\x00\x1a\r\nshort", 9)), path)); // shorter content leaves no tail
        clsB64::Bytes loaded;
        QVERIFY(codec.Load(path, loaded));
        QCOMPARE(text(loaded), QByteArray("\x00\x1a\r\nshort", 9));
        QVERIFY(!codec.Load(dir.filePath(QStringLiteral("missing")), loaded));
        QCOMPARE(loaded.size(), std::size_t{9});
    }

    void fullDiskKeepsTheOldFile() {
        test::FullDisk disk(256 * 1024);
        QVERIFY(disk.isMounted());
        const QString path = disk.file(QStringLiteral("words.b64"));
        QVERIFY(codec.Save(bytes(QByteArray(300, 'o')), path));
        QVERIFY(disk.fill());
        QVERIFY(!codec.Save(bytes(QByteArray(4000, 'n')), path));
        clsB64::Bytes loaded;
        QVERIFY(codec.Load(path, loaded));
        QCOMPARE(text(loaded), QByteArray(300, 'o'));
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".filler", "words.b64"}));
    }

  private:
    clsB64 codec;
};

QTEST_GUILESS_MAIN(tst_clsB64)
#include "tst_clsB64.moc"
