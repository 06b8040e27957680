// The header scan and the body capture read a spool file in bounded pieces. They must give
// exactly what reading the whole file at once gave: every corpus message, read in pieces of
// several sizes, against the whole-file reading; then the shapes where the pieces matter:
// a marker split between two pieces, lines far longer than a piece, and base64 lines decoded
// a batch at a time.

#include "filtering/BodyCapture.h"
#include "filtering/MessageHeaders.h"
#include "support/ChainFixture.h"
#include "support/WholeFileReference.h"
#include "utilities/TextLineReader.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {

const QString now = QStringLiteral("10/20/2002 3:04:05 PM");
const QList<qsizetype> pieceSizes = {TextLineReader::defaultPieceSize, 4096, 61, 7};

MessageHeaders headersInPieces(const QByteArray& content, qsizetype pieceSize) {
    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TextLineReader lines(buffer, pieceSize);
    MessageHeaders h;
    h.scan(lines, content.size(), now);
    return h;
}

BodyCapture bodyInPieces(const QByteArray& content, qsizetype pieceSize, bool* complete) {
    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TextLineReader lines(buffer, pieceSize);
    BodyCapture body;
    *complete = body.capture(lines);
    return body;
}

MessageHeaders headersInMemoryPieces(const QByteArray& content, qsizetype pieceSize) {
    TextLineReader lines(QByteArrayView(content), pieceSize);
    MessageHeaders h;
    h.scan(lines, content.size(), now);
    return h;
}

BodyCapture bodyInMemoryPieces(const QByteArray& content, qsizetype pieceSize, bool* complete) {
    TextLineReader lines(QByteArrayView(content), pieceSize);
    BodyCapture body;
    *complete = body.capture(lines);
    return body;
}

// Empty when both readings agree, else what differs. The pieces come from a device, or from
// the content in memory.
QString differences(const QByteArray& content, qsizetype pieceSize, bool inMemory = false) {
    QStringList out;
    const MessageHeaders whole = WholeFileReference::headers(content, now);
    const MessageHeaders pieces =
        inMemory ? headersInMemoryPieces(content, pieceSize) : headersInPieces(content, pieceSize);
    const auto field = [&](const char* name, const QString& a, const QString& b) {
        if (a != b)
            out << QStringLiteral("%1: '%2' != '%3'").arg(QLatin1String(name), a.left(80), b.left(80));
    };
    field("FromAddress", whole.FromAddress, pieces.FromAddress);
    field("FromAlias", whole.FromAlias, pieces.FromAlias);
    field("ReplyTo", whole.ReplyTo, pieces.ReplyTo);
    field("ReturnPath", whole.ReturnPath, pieces.ReturnPath);
    field("Topic", whole.Topic, pieces.Topic);
    field("TimeDate", whole.TimeDate, pieces.TimeDate);
    field("Size", whole.Size, pieces.Size);
    if (whole.headerText.left(MessageHeaders::headerTextLimit) != pieces.headerText)
        out << QStringLiteral("header text");

    const WholeFileReference::Body wholeBody = WholeFileReference::body(content);
    bool complete = false;
    const BodyCapture body = inMemory ? bodyInMemoryPieces(content, pieceSize, &complete)
                                      : bodyInPieces(content, pieceSize, &complete);
    if (wholeBody.complete != complete)
        out << QStringLiteral("has a body: %1 != %2").arg(wholeBody.complete).arg(complete);
    if (wholeBody.isAllBase64 != body.isAllBase64)
        out << QStringLiteral("isAllBase64: %1 != %2").arg(wholeBody.isAllBase64).arg(body.isAllBase64);
    if (wholeBody.headerText.left(BodyCapture::headerTextLimit) != body.headerText)
        out << QStringLiteral("captured header text");
    if (wholeBody.bodyText != body.bodyText)
        out << QStringLiteral("bodyText (%1 and %2 bytes)")
                   .arg(wholeBody.bodyText.size())
                   .arg(body.bodyText.size());
    if (wholeBody.bodyJoined != body.bodyJoined)
        out << QStringLiteral("bodyJoined (%1 and %2 bytes)")
                   .arg(wholeBody.bodyJoined.size())
                   .arg(body.bodyJoined.size());
    // The detectors and the word scoring read only these texts; equal texts give equal verdicts,
    // but the detectors are asked as well, on the texts as the chain hands them on.
    if (BodyCapture::hasScript(wholeBody.bodyJoined) != body.hasScript() ||
        BodyCapture::hasOffsiteContent(wholeBody.bodyJoined) != body.hasOffsiteContent())
        out << QStringLiteral("detectors");
    return out.join(QStringLiteral("; "));
}

QByteArray spoolOf(const QByteArray& header, const QByteArray& body) {
    return "+OK message follows\r\n" + header + "\r\n" + body + "\r\n.\r\n";
}

QByteArray base64Of(const QByteArray& text, qsizetype lineLength) {
    const QByteArray encoded = text.toBase64();
    QByteArray out;
    for (qsizetype at = 0; at < encoded.size(); at += lineLength)
        out += encoded.mid(at, lineLength) + "\r\n";
    return out;
}

} // namespace

class TestBoundedReading final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void corpusMessagesReadAlike_data() {
        QTest::addColumn<QString>("path");
        for (const char* kind : {"ham", "spam"}) {
            const QDir dir(corpusDir() + QLatin1Char('/') + QLatin1String(kind));
            for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
                QTest::newRow(qPrintable(QLatin1String(kind) + QLatin1Char('/') + name))
                    << dir.filePath(name);
        }
    }
    void corpusMessagesReadAlike() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray spool = ChainFixture::asSpool(file.readAll());
        for (const qsizetype size : pieceSizes) {
            for (const bool inMemory : {false, true}) {
                const QString diff = differences(spool, size, inMemory);
                QVERIFY2(diff.isEmpty(),
                         qPrintable(
                             QStringLiteral("pieces of %1%2: ").arg(size).arg(inMemory ? " in memory" : "") +
                             diff));
            }
        }
    }

    void shapesWherePiecesMatter_data() {
        QTest::addColumn<QByteArray>("content");
        const QByteArray header = "From: a@example.com\r\nDate: Mon, 1 Jan 2024\r\nSubject: s\r\n";
        const QByteArray marker = "Content-Transfer-Encoding: base64";
        const QByteArray text = QByteArray("plain readable words ").repeated(20000);
        QByteArray binary = text;
        binary[binary.size() - 2] = char(0xe9);

        QTest::newRow("marker in a long header line") << spoolOf(
            header + "X-Pad: " + QByteArray(100000, 'a') + marker + "\r\n", base64Of("hello there", 76));
        QTest::newRow("marker in a long first body line")
            << spoolOf(header, QByteArray(70000, 'b') + marker + "\r\n\r\n" + base64Of("decoded words", 76));
        QTest::newRow("marker on the sixth body line")
            << spoolOf(header, "1\r\n2\r\n3\r\n4\r\n5\r\n" + marker + "\r\n\r\n" + base64Of("no", 76));
        QTest::newRow("one base64 line of 540 KB")
            << spoolOf(header + marker + "\r\n", base64Of(text, 1 << 30));
        QTest::newRow("one base64 line, binary at its end")
            << spoolOf(header + marker + "\r\n", base64Of(binary, 1 << 30));
        QTest::newRow("base64 line padded in its middle")
            << spoolOf(header + marker + "\r\n",
                       "QUJD=" + QByteArray(200000, 'Q') + "QQ==\r\n" + QByteArray(70001, 'R') + "=\r\n");
        QTest::newRow("body line of 1 MB") << spoolOf(header, QByteArray(1 << 20, 'x') + "\r\nafter");
        QTest::newRow("no empty line in 300 KB")
            << QByteArray("+OK\r\nSubject: s\r\n" + QByteArray("Received: [10.0.0.1]\r\n").repeated(14000));
        QTest::newRow("CR at a piece's end, LF at the next")
            << spoolOf(header, QByteArray(4094, 'c') + "\r\nd");
        QTest::newRow("Ctrl-Z in the body") << spoolOf(header, "before \x1a after");
        QTest::newRow("lone LFs and CRs") << QByteArray("+OK\rFrom: x@y\nDate: d\r\r\nbody\n\rmore\r");
    }
    void shapesWherePiecesMatter() {
        QFETCH(QByteArray, content);
        for (const qsizetype size : pieceSizes) {
            for (const bool inMemory : {false, true}) {
                const QString diff = differences(content, size, inMemory);
                QVERIFY2(diff.isEmpty(),
                         qPrintable(
                             QStringLiteral("pieces of %1%2: ").arg(size).arg(inMemory ? " in memory" : "") +
                             diff));
            }
        }
    }

    // The base64 marker split between two pieces at every point is still found.
    void markerSplitAtEveryPoint() {
        const QByteArray marker = "content-transfer-encoding: base64";
        const QByteArray content =
            spoolOf("From: a@b.c\r\nDate: d\r\n", "x" + marker + "\r\n\r\n" + base64Of("hi", 76));
        for (qsizetype cut = 1; cut < marker.size(); ++cut) {
            // A line longer than a piece starts a piece of its own, so pieces of this size put a
            // boundary `cut` bytes into the marker.
            const qsizetype pieceSize = 1 + cut;
            QByteArray bytes = content;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            TextLineReader lines(buffer, pieceSize);
            BodyCapture body;
            QVERIFY(body.capture(lines));
            QVERIFY2(body.isAllBase64, qPrintable(QStringLiteral("piece size %1").arg(pieceSize)));
            QCOMPARE(body.bodyText, QByteArray("hi\r\n.")); // the block, then what follows it
        }
    }

    // A file read from disk stops once the texts are full: a huge message costs no more memory
    // than a small one (the benchmark measures the program itself).
    void readsFromDisk() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("m.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("+OK\r\nFrom: Big <big@example.com>\r\nSubject: huge\r\nDate: d\r\n\r\n");
        const QByteArray line = QByteArray(76, 'y') + "\r\n";
        for (int i = 0; i < 100000; ++i)
            file.write(line);
        file.close();
        MessageHeaders h;
        test::TestEnvironment env;
        QVERIFY(h.readHeaders(path, env.clock, env.log));
        QCOMPARE(h.FromAddress, QStringLiteral("big@example.com"));
        QCOMPARE(h.Size, QString::number(QFileInfo(path).size()));
        BodyCapture body;
        QVERIFY(body.captureBody(path, {}));
        QCOMPARE(body.bodyText.size(), BodyCapture::limit);
    }
};

QTEST_GUILESS_MAIN(TestBoundedReading)
#include "tst_boundedreading.moc"
