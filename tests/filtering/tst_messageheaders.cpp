#include "filtering/MessageHeaders.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {

const QString now = QStringLiteral("10/20/2002 3:04:05 PM");

// A message as the upstream server sends it: LF line ends become CR LF.
QByteArray crlf(QByteArray text) {
    return text.replace("\r\n", "\n").replace('\n', "\r\n");
}

// A corpus message as it lies in the spool folder: status line, CR LF lines, final ".".
QByteArray spooled(const QString& fixture) {
    QFile file(testDataDir() + QStringLiteral("/mail/") + fixture);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return "+OK message follows\r\n" + crlf(file.readAll()) + ".\r\n";
}

} // namespace

class TestMessageHeaders : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void scan_data();
    void scan();
    void headerTextStopsAtTheHeaderEnd();
    void anyBytesGiveAResult_data();
    void anyBytesGiveAResult();
    void readHeadersSizesAndLogs();
    void missingFileReadsAsEmpty();
};

void TestMessageHeaders::scan_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fromAddress");
    QTest::addColumn<QString>("fromAlias");
    QTest::addColumn<QString>("replyTo");
    QTest::addColumn<QString>("returnPath");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("timeDate");

    const QString blankAddress = QStringLiteral("[BLANK ADDRESS]");
    const QString blankTopic = QStringLiteral("[BLANK TOPIC]");

    QTest::newRow("corpus: name and address in brackets")
        << spooled(QStringLiteral("ham-00001.eml")) << "kre@munnari.OZ.AU"
        << "Robert Elz"
        << ""
        << "exmh-workers-admin@spamassassin.taint.org"
        << "Re: New Sequences Window" << now;
    QTest::newRow("corpus: Reply-To after From gives the alias")
        << spooled(QStringLiteral("ham-00014.eml")) << "cwg-exmh@DeepEddy.Com"
        << "Chris Garrigues"
        << "cwg-dated-1030461953.beb807@DeepEddy.Com"
        << "exmh-workers-admin@spamassassin.taint.org"
        << "Re: New Sequences Window" << now;
    QTest::newRow("corpus: quoted name; Subject after Date is still in the header")
        << spooled(QStringLiteral("spam-00002.eml")) << "taylor@s3.serveimage.com"
        << "Slim Down"
        << ""
        << "ilug-admin@linux.ie"
        << "[ILUG] Guaranteed to lose 10-12 lbs in 30 days 10.206" << now;
    QTest::newRow("corpus: inner blanks of the subject stay")
        << spooled(QStringLiteral("spam-00003.eml")) << "sabrina@mx3.1premio.com"
        << "Slim Down"
        << ""
        << "sabrina@mx3.1premio.com"
        << "Guaranteed to lose 10-12 lbs in 30 days                          11.150" << now;

    QTest::newRow("names in any letter case")
        << crlf("FROM: a@b.c\nSUBJECT: Hi\nDATE: x\n\nbody\n") << "a@b.c"
        << ""
        << ""
        << ""
        << "Hi" << now;
    QTest::newRow("From in the body is not read once the header ended")
        << crlf("From: a@b.c\nDate: x\nSubject: s\n\nFrom: evil@x.y\nSubject: other\n") << "a@b.c"
        << ""
        << ""
        << ""
        << "s" << now;
    QTest::newRow("no Date line: the scan runs to the end and the last lines win")
        << crlf("From: a@b.c\nSubject: first\n\nFrom: Body Name <body@x.y>\nSubject: second\n") << "body@x.y"
        << "Body Name"
        << ""
        << ""
        << "second" << now;
    QTest::newRow("From and Date but no Subject: empty topic")
        << crlf("From: a@b.c\nDate: x\n\nbody\n") << "a@b.c"
        << ""
        << ""
        << ""
        << "" << now;
    QTest::newRow("no From line") << crlf("Subject: s\nDate: x\n\nbody\n") << blankAddress << ""
                                  << ""
                                  << ""
                                  << "s" << now;
    QTest::newRow("neither From nor Subject") << crlf("Date: x\n\nbody\n") << blankAddress << ""
                                              << ""
                                              << "" << blankTopic << now;
    QTest::newRow("a bare Return-Path after the From clears the alias")
        << crlf("From: \"Name\" <a@b.c>\nReturn-Path: <r@b.c>\nDate: x\n\n") << "a@b.c"
        << ""
        << ""
        << "r@b.c"
        << "" << now;
    QTest::newRow("folded Subject keeps its first line")
        << crlf("From: a@b.c\nSubject: one\n two\nDate: x\n\n") << "a@b.c"
        << ""
        << ""
        << ""
        << "one" << now;
    QTest::newRow("address with a comment keeps it; tabs are not blanks")
        << crlf("From:  a@b.c (Someone)  \nSubject:\tx \nDate: x\n\n") << "a@b.c (Someone)"
        << ""
        << ""
        << ""
        << "\tx" << now;
    QTest::newRow("> without < cuts the address; second quote cuts the alias")
        << crlf("From: a@b.c> tail\nReply-To: x\"Q\"y <r@b.c> z\nDate: x\n\n") << "a@b.c"
        << "Q"
        << "r@b.c"
        << ""
        << "" << now;
    QTest::newRow("empty From does not end the header at the empty line")
        << crlf("From:\nDate: x\n\nSubject: late\n") << blankAddress << ""
        << ""
        << ""
        << "late" << now;
    QTest::newRow("byte 26 ends the readable text")
        << QByteArray("From: a@b.c\r\nSubject: s\x1a\r\nDate: x\r\n\r\n") << "a@b.c"
        << ""
        << ""
        << ""
        << "s" << now;
    QTest::newRow("a lone CR ends a line, a lone LF does not")
        << QByteArray("From: a@b.c\rSubject: s\nDate: x\r\n\r\n") << "a@b.c"
        << ""
        << ""
        << ""
        << "s\nDate: x" << now;
    QTest::newRow("empty file") << QByteArray() << blankAddress << ""
                                << ""
                                << "" << blankTopic << now;
    QTest::newRow("8-bit bytes map one to one")
        << QByteArray("From: \"J\xfcrgen\" <j@b.c>\r\nSubject: Gr\xfc\xdf\x65\r\nDate: x\r\n\r\n") << "j@b.c"
        << QString::fromLatin1("J\xfcrgen") << ""
        << "" << QString::fromLatin1("Gr\xfc\xdf\x65") << now;
}

void TestMessageHeaders::scan() {
    QFETCH(QByteArray, content);
    MessageHeaders headers;
    headers.FromAlias = QStringLiteral("left over");
    headers.scan(content, now);
    QTEST(headers.FromAddress, "fromAddress");
    QTEST(headers.FromAlias, "fromAlias");
    QTEST(headers.ReplyTo, "replyTo");
    QTEST(headers.ReturnPath, "returnPath");
    QTEST(headers.Topic, "topic");
    QTEST(headers.TimeDate, "timeDate");
    QCOMPARE(headers.Size, QString::number(content.size()));
}

void TestMessageHeaders::headerTextStopsAtTheHeaderEnd() {
    MessageHeaders headers;
    headers.scan(crlf("+OK 99 octets\nFrom: a@b.c\nDate: x\n\nbody line\n.\n"), now);
    // The status line matches nothing and only ends up in the header text.
    QCOMPARE(headers.headerText, QByteArray("+OK 99 octetsFrom: a@b.cDate: x"));
    QCOMPARE(headers.TimeDate, now);

    // A Date line's own value is never read, and without one the time of reading is used.
    headers.scan(crlf("From: a@b.c\nSubject: s\n"), QStringLiteral("later"));
    QCOMPARE(headers.TimeDate, QStringLiteral("later"));
    QCOMPARE(headers.headerText, QByteArray("From: a@b.cSubject: s"));
}

void TestMessageHeaders::anyBytesGiveAResult_data() {
    QTest::addColumn<QByteArray>("content");
    static const char withNul[] = "From: a\0b@c.d\r\nSubject: \0\0\r\n\0\r\n";
    QTest::newRow("NUL bytes") << QByteArray(withNul, sizeof withNul - 1);
    QTest::newRow("one line of 10 MB") << (QByteArray("Subject: ") + QByteArray(10 * 1024 * 1024, 'x'));
    QTest::newRow("10 MB of CR") << QByteArray(10 * 1024 * 1024, '\r');
    QTest::newRow("all byte values") << [] {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        return all.repeated(100);
    }();
    QTest::newRow("header names without values")
        << QByteArray("from:\rreply-to:\rreturn-path:\rsubject:\rdate:");
    QTest::newRow("unbalanced brackets and quotes")
        << QByteArray("From: \" < \" > < <\r\nReply-To: >>\"<\r\n");
}

void TestMessageHeaders::anyBytesGiveAResult() {
    QFETCH(QByteArray, content);
    MessageHeaders headers;
    headers.scan(content, now);
    QCOMPARE(headers.Size, QString::number(content.size()));
    QVERIFY(!headers.FromAddress.isEmpty());
    QCOMPARE(headers.TimeDate, now);
}

void TestMessageHeaders::readHeadersSizesAndLogs() {
    TestEnvironment env;
    const QByteArray message = spooled(QStringLiteral("ham-00001.eml"));
    QVERIFY(!message.isEmpty());
    env.writeFile(QStringLiteral("incoming/m.txt"), message + "\x1a trailing bytes count too");
    MessageHeaders headers;
    QVERIFY(headers.readHeaders(env.path(QStringLiteral("incoming/m.txt")), env.clock, env.log));
    QCOMPARE(headers.Size, QString::number(message.size() + 26));
    QCOMPARE(headers.TimeDate, env.clock.generalDateTime());
    QVERIFY(env.logText().contains("kre@munnari.OZ.AU\r\nRe: New Sequences Window\r\n"));

    env.writeFile(QStringLiteral("empty.txt"), {});
    QVERIFY(headers.readHeaders(env.path(QStringLiteral("empty.txt")), env.clock, env.log));
    QCOMPARE(headers.Size, QStringLiteral("0"));
    QCOMPARE(headers.FromAlias, QString());
}

void TestMessageHeaders::missingFileReadsAsEmpty() {
    TestEnvironment env;
    MessageHeaders headers;
    headers.Topic = QStringLiteral("old");
    QVERIFY(!headers.readHeaders(env.path(QStringLiteral("nowhere.txt")), env.clock, env.log));
    QCOMPARE(headers.FromAddress, MessageHeaders::blankAddress);
    QCOMPARE(headers.Topic, MessageHeaders::blankTopic);
    QCOMPARE(headers.Size, QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestMessageHeaders)
#include "tst_messageheaders.moc"
