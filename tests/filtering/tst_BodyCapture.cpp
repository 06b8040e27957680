/*
 * Feeds raw spooled mail to BodyCapture and checks how it splits header from body, decodes base64
 * text, limits the length and reports a message it cannot split. Most rows go straight to
 * captureContent as bytes; the error rows go through captureBody, which reads a file and shows a
 * message box. The captured body comes in two forms, bodyText with line ends and bodyJoined
 * without them. The detector tests then run the static pattern searches on joined text, where a
 * pattern broken over two lines is whole again.
 */
#include "application/UserNotices.h"
#include "filtering/BodyCapture.h"
#include "support/ScriptedMessageBoxes.h"

#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;

namespace {
QByteArray b64(const QByteArray& text) {
    return text.toBase64();
}
// The server's reply line stands in front of the message in the spool and counts as part of the
// captured header, so nearly every row starts with it.
const QByteArray status = "+OK 300 octets\r\n";
} // namespace

class tst_BodyCapture final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void capture_data() {
        QTest::addColumn<QByteArray>("spool");
        QTest::addColumn<bool>("allBase64");
        QTest::addColumn<QByteArray>("bodyText");
        QTest::addColumn<QByteArray>("bodyJoined");

        // The line end of the empty separator line shows up twice: it closes headerText and also
        // opens bodyText of a plain body. The last line end of the body is dropped.
        QTest::newRow("plain body") << status + "Subject: x\r\n\r\nline one\r\nline two\r\n.\r\n"
                                    << false << QByteArray("\r\nline one\r\nline two\r\n.")
                                    << QByteArray("line oneline two.");
        // Decoded lines are put together with no break, as the encoding splits text at arbitrary
        // places. The later empty line adds one line end to bodyText, and the lines "trailer" and
        // "end" pass through undecoded, also without a break, while isAllBase64 stays true.
        QTest::newRow("header declares base64 text")
            << status + "Content-Transfer-Encoding: BASE64\r\n\r\n" + b64("Buy cheap ") + "\r\n" +
                   b64("pills now") + "\r\n\r\ntrailer\r\nend\r\n"
            << true << QByteArray("Buy cheap pills now\r\ntrailerend")
            << QByteArray("Buy cheap pills nowtrailerend");
        QTest::newRow("first part header declares base64")
            << status +
                   "Content-Type: multipart/mixed\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   b64("hello there") + "\r\n"
            << true << QByteArray("hello there") << QByteArray("hello there");
        // The shape of a common spam: a second empty line under the part header.
        QTest::newRow("empty lines before the encoded text")
            << status + "Subject: w\r\n\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n\r\n" +
                   b64("<p>Your loan is approved") + "\r\n" + b64("</p>") + "\r\n\r\n--b--\r\n"
            << true << QByteArray("<p>Your loan is approved</p>\r\n--b--")
            << QByteArray("<p>Your loan is approved</p>--b--");
        // Empty lines before any decoded text add nothing, unlike one that follows text. The
        // capture still succeeds with an empty body, so success alone does not mean there is text
        // to search.
        QTest::newRow("header declares base64, body only empty lines")
            << status + "Content-Transfer-Encoding: base64\r\n\r\n\r\n\r\n"
            << true << QByteArray() << QByteArray();
        // The second encoded line decodes to bytes that are not plain text, starting with 0x89.
        // Capture ends there: "more" is not taken although it would decode well, and isAllBase64
        // turns false, but the text before it is kept.
        QTest::newRow("picture part stops at the first binary line")
            << status + "Subject: y\r\n\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   b64("text first") + "\r\n" + b64("\x89PNG\x0d\x0a\x1a\x0a") + "\r\n" + b64("more") + "\r\n"
            << false << QByteArray("text first") << QByteArray("text first");
        // The single byte 0xE9 is enough to end the capture, and since it sits on the first
        // encoded line nothing is kept, not even "caf".
        QTest::newRow("accented text is not plain text")
            << status + "Content-Transfer-Encoding: base64\r\n\r\n" + b64("caf\xe9") + "\r\n"
            << false << QByteArray() << QByteArray();
        QTest::newRow("marker on the sixth body line is ignored")
            << status + "Subject: z\r\n\r\n1\r\n2\r\n3\r\n4\r\n5\r\nContent-Transfer-Encoding: base64\r\n"
            << false << QByteArray("\r\n1\r\n2\r\n3\r\n4\r\n5\r\nContent-Transfer-Encoding: base64")
            << QByteArray("12345Content-Transfer-Encoding: base64");
        // Only CR LF ends a line, so the bare LF survives even in bodyJoined.
        QTest::newRow("lone LF stays inside a line") << status + "S: a\r\n\r\nx\ny\r\n"
                                                     << false << QByteArray("\r\nx\ny") << QByteArray("x\ny");
    }
    void capture() {
        QFETCH(QByteArray, spool);
        QFETCH(bool, allBase64);
        QFETCH(QByteArray, bodyText);
        QFETCH(QByteArray, bodyJoined);
        BodyCapture body;
        QVERIFY(body.captureContent(spool));
        QCOMPARE(body.isAllBase64, allBase64);
        QCOMPARE(body.bodyText, bodyText);
        QCOMPARE(body.bodyJoined, bodyJoined);
        QVERIFY(body.headerText.startsWith(status));
        QVERIFY(body.headerText.endsWith("\r\n\r\n"));
    }

    void longBodyIsCut() {
        QByteArray spool = status + "Subject: long\r\n\r\n";
        // Makes 2000 lines of 22 bytes, 44000 in all, to run past the limit. The repeated letters
        // change from line to line but never form a script pattern.
        for (int i = 0; i < 2000; ++i)
            spool += QByteArray(20, 'a' + i % 26) + "\r\n";
        BodyCapture body;
        QVERIFY(body.captureContent(spool));
        QCOMPARE(body.bodyText.size(), BodyCapture::limit);
        QVERIFY(body.bodyJoined.size() < BodyCapture::limit); // no line ends in it
        QVERIFY(!body.hasScript());

        QByteArray b64spool = status + "Content-Transfer-Encoding: base64\r\n\r\n";
        // Each line encodes 57 bytes as 76 characters, so the 800 lines decode to 45600 bytes. The
        // limit is checked against this decoded text.
        for (int i = 0; i < 800; ++i)
            b64spool += b64(QByteArray(57, 'k')) + "\r\n";
        // The same object is used again without a reset, so the second capture must replace the
        // text and the flag of the first instead of adding to them.
        QVERIFY(body.captureContent(b64spool));
        QVERIFY(body.isAllBase64);
        QCOMPARE(body.bodyText.size(), BodyCapture::limit);
    }

    void headerErrorBox_data() {
        QTest::addColumn<QByteArray>("spool");
        QTest::newRow("no empty line") << status + "Subject: a\r\nFrom: b\r\n";
        // A complete header with nothing behind it is an error too, whereas a body of empty lines
        // alone is accepted in the capture rows above.
        QTest::newRow("nothing after the header") << status + "Subject: a\r\n\r\n";
        QTest::newRow("empty file") << QByteArray();
    }
    void headerErrorBox() {
        QFETCH(QByteArray, spool);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("incoming/x.txt"));
        QDir().mkpath(dir.filePath(QStringLiteral("incoming")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(spool);
        // Closing flushes the buffered bytes to disk; captureBody opens the path by itself and
        // could otherwise see a shorter file.
        f.close();
        test::ScriptedMessageBoxes boxes;
        BodyCapture body;
        // Old text is planted so that the check below proves a failed capture clears the body.
        // Otherwise the previous message's text could be judged in place of this one.
        body.bodyText = "stale";
        QVERIFY(!body.captureBody(path, UserNotices::forFiltering(boxes)));
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("Message header error in ") + path);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Error"));
        QVERIFY(body.bodyText.isEmpty() && body.bodyJoined.isEmpty());
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), spool); // never changed
    }

    void detectors_data() {
        QTest::addColumn<QByteArray>("joined");
        QTest::addColumn<bool>("script");
        QTest::addColumn<bool>("offsite");
        // The bare words must not match: "script" needs its "<" or a prefix such as "vb", and
        // "class" needs the "=" right after it.
        QTest::newRow("plain") << QByteArray("just text about scripts and classes") << false << false;
        QTest::newRow("script tag") << QByteArray("<SCRIPT>x</script>") << true << false;
        QTest::newRow("javascript link") << QByteArray("href=\"JavaScript:go()\"") << true << false;
        QTest::newRow("vbscript") << QByteArray("language=vbscript") << true << false;
        // An iframe both loads foreign content and can run script, so this one pattern sets both
        // results.
        QTest::newRow("iframe in both") << QByteArray("<IFRAME src='x'>") << true << true;
        QTest::newRow("remote image") << QByteArray("<img SRC=\"http://x/y.gif\">") << false << true;
        // In quoted-printable text "=" is written "=3D". The searches work on undecoded text of
        // this kind, so they need that spelling as a pattern of its own.
        QTest::newRow("quoted-printable image") << QByteArray("<img src=3D\"http://x\">") << false << true;
        QTest::newRow("spaced source") << QByteArray("<img src = \"http://x\">") << false << true;
        QTest::newRow("spaced qp source") << QByteArray("<img src = 3D\"http://x\">") << false << true;
        QTest::newRow("background") << QByteArray("<td background=\"http://x\">") << false << true;
        QTest::newRow("qp background") << QByteArray("<td BACKGROUND=3D\"http://x\">") << false << true;
        QTest::newRow("class attribute") << QByteArray("<p class=big>") << false << true;
        QTest::newRow("single quotes are not matched")
            << QByteArray("<img src='http://x'>") << false << false;
        QTest::newRow("no quotes are not matched") << QByteArray("<img src=http://x>") << false << false;
        // The two pieces stand for the end of one line and the start of the next, put together the
        // way bodyJoined does it.
        QTest::newRow("split across lines joins")
            << QByteArray("<img sr") + QByteArray("c=\"http://x\">") << false << true;
    }
    void detectors() {
        QFETCH(QByteArray, joined);
        QFETCH(bool, script);
        QFETCH(bool, offsite);
        QCOMPARE(BodyCapture::hasScript(joined), script);
        QCOMPARE(BodyCapture::hasOffsiteContent(joined), offsite);
    }

    // Each pattern alone, at the start, in the middle and at the very end of a text, and each
    // pattern missing its first byte, which no pattern then matches.
    void everyPatternAnywhere_data() {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("script");
        QTest::addColumn<bool>("offsite");
        // Patterns are listed in lower case here; the rows of detectors cover mixed case. A
        // pattern added to BodyCapture needs an entry in one of these lists to be tested in every
        // position.
        const QList<QByteArray> scripts = {"<script", "</script", "vbscript", "jscript", "javascript"};
        const QList<QByteArray> offsites = {"src=3d\"http",
                                            "src=\"http",
                                            "src = 3d\"http",
                                            "src = \"http",
                                            "class=",
                                            "background=3d\"http",
                                            "background=\"http",
                                            "background = 3d\"http",
                                            "background = \"http"};
        for (const QByteArray& p : scripts)
            QTest::newRow(p.constData()) << p << true << false;
        for (const QByteArray& p : offsites)
            QTest::newRow(p.constData()) << p << false << true;
        // Kept out of both lists because each loop sets just one of the two flags.
        QTest::newRow("<iframe") << QByteArray("<iframe") << true << true;
    }
    void everyPatternAnywhere() {
        QFETCH(QByteArray, pattern);
        QFETCH(bool, script);
        QFETCH(bool, offsite);
        // The filler must contain no pattern itself, or the checks of the cut text below would
        // fail for the wrong reason.
        const QByteArray filler = "a quiet line of text ";
        for (const QByteArray& text :
             {pattern, pattern + filler, filler + pattern + filler, filler + pattern}) {
            QCOMPARE(BodyCapture::hasScript(text), script);
            QCOMPARE(BodyCapture::hasOffsiteContent(text), offsite);
        }
        // Without its first byte a pattern must not contain another one: "javascript" becomes
        // "avascript", which still does not hold "jscript". A new pattern that breaks this would
        // make the two checks below fail.
        const QByteArray cut = filler + pattern.mid(1);
        QVERIFY(!BodyCapture::hasScript(cut));
        QVERIFY(!BodyCapture::hasOffsiteContent(cut));
    }
};

QTEST_GUILESS_MAIN(tst_BodyCapture)
#include "tst_BodyCapture.moc"
