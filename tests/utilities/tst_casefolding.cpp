// Letters to lower case, sixteen bytes at a time, against a byte-by-byte rule.

#include "utilities/CaseFolding.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace postwarden;

namespace {

char lowerOne(unsigned char c, bool latin1) {
    const bool capital = (c >= 'A' && c <= 'Z') || (latin1 && c >= 0xC0 && c <= 0xDE && c != 0xD7);
    return static_cast<char>(capital ? c + 32 : c);
}

QByteArray byByte(QByteArray text, bool latin1) {
    for (char& c : text)
        c = lowerOne(static_cast<unsigned char>(c), latin1);
    return text;
}

} // namespace

class TestCaseFolding final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Every byte value, at every place of a block and of the tail after the blocks.
    void everyByteEverywhere() {
        for (int length : {1, 15, 16, 17, 31, 32, 33, 47}) {
            for (int c = 0; c < 256; ++c) {
                for (int at = 0; at < length; ++at) {
                    QByteArray text(length, 'Q');
                    text[at] = static_cast<char>(c);
                    QCOMPARE(CaseFolding::lowerAscii(text), byByte(text, false));
                    QCOMPARE(CaseFolding::foldLatin1(text), byByte(text, true));
                }
            }
        }
    }

    void knownTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("ascii");
        QTest::addColumn<QByteArray>("latin1");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("mail text") << QByteArray("FREE Offer: CLICK Here @[Now]! `{~}`")
                                   << QByteArray("free offer: click here @[now]! `{~}`")
                                   << QByteArray("free offer: click here @[now]! `{~}`");
        QTest::newRow("Latin-1 capitals, not the multiplication sign")
            << QByteArray("\xC0\xC9\xD6\xD7\xD8\xDE\xDF\xE0\xFF ZEBRA")
            << QByteArray("\xC0\xC9\xD6\xD7\xD8\xDE\xDF\xE0\xFF zebra")
            << QByteArray("\xE0\xE9\xF6\xD7\xF8\xFE\xDF\xE0\xFF zebra");
    }
    void knownTexts() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, ascii);
        QFETCH(QByteArray, latin1);
        QCOMPARE(CaseFolding::lowerAscii(text), ascii);
        QCOMPARE(CaseFolding::foldLatin1(text), latin1);
    }

    void randomTexts() {
        auto* rng = QRandomGenerator::global();
        for (int round = 0; round < 500; ++round) {
            QByteArray text(rng->bounded(200), Qt::Uninitialized);
            for (char& c : text)
                c = static_cast<char>(rng->bounded(256));
            QCOMPARE(CaseFolding::lowerAscii(text), byByte(text, false));
            QCOMPARE(CaseFolding::foldLatin1(text), byByte(text, true));
        }
    }
};

QTEST_GUILESS_MAIN(TestCaseFolding)
#include "tst_casefolding.moc"
