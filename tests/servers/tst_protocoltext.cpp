// The pure protocol readers of the local servers: POP3 commands, stored-message answers and
// the relay's look at client lines.

#include "servers/Pop3CommandParser.h"
#include "servers/RelayLine.h"
#include "servers/StoredMessage.h"

#include <QTest>

using namespace postwarden;
using Verb = Pop3CommandParser::Verb;
using Status = Pop3CommandParser::Status;

class TestProtocolText final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void parsesCommands_data();
    void parsesCommands();
    void waitsForLineFeedAndCapsBuffer();
    void readsMessageNumbers_data();
    void readsMessageNumbers();
    void readsTopLineCounts();
    void masksPasswordsForTheMonitor();
    void retrAnswerEndsWithOneDotLine_data();
    void retrAnswerEndsWithOneDotLine();
    void topAnswer_data();
    void topAnswer();
    void inspectsRelayLines_data();
    void inspectsRelayLines();
};

void TestProtocolText::parsesCommands_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<Verb>("verb");
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("user") << QByteArray("USER joe\r\n") << Verb::User << QByteArray("joe");
    QTest::newRow("user, bare LF keeps the name whole")
        << QByteArray("USER joe\n") << Verb::User << QByteArray("joe");
    QTest::newRow("pass with blanks") << QByteArray("PASS a b \r\n") << Verb::Pass << QByteArray("a b ");
    QTest::newRow("stray bytes before a command")
        << QByteArray("\r\n \tSTAT\r\n") << Verb::Stat << QByteArray();
    QTest::newRow("list with argument") << QByteArray("LIST 2\r\n") << Verb::List << QByteArray(" 2");
    QTest::newRow("retr") << QByteArray("RETR 12\r\n") << Verb::Retr << QByteArray(" 12");
    QTest::newRow("dele") << QByteArray("DELE 3\r\n") << Verb::Dele << QByteArray("3");
    QTest::newRow("dele without blank") << QByteArray("DELE\r\n") << Verb::Unknown << QByteArray();
    QTest::newRow("top") << QByteArray("TOP 3 10\r\n") << Verb::Top << QByteArray("3 10");
    QTest::newRow("quit") << QByteArray("QUIT\r\n") << Verb::Quit << QByteArray();
    QTest::newRow("rset") << QByteArray("RSET\r\n") << Verb::Rset << QByteArray();
    QTest::newRow("uidl") << QByteArray("UIDL\r\n") << Verb::Uidl << QByteArray();
    QTest::newRow("capa") << QByteArray("CAPA\r\n") << Verb::Capa << QByteArray();
    QTest::newRow("lower case") << QByteArray("user joe\r\n") << Verb::Unknown << QByteArray();
    QTest::newRow("noop") << QByteArray("NOOP\r\n") << Verb::Unknown << QByteArray();
    QTest::newRow("only junk") << QByteArray("\r\n") << Verb::Unknown << QByteArray();
    QTest::newRow("two in one piece: the first counts")
        << QByteArray("USER joe\r\nPASS secret\r\n") << Verb::User << QByteArray("joe");
}

void TestProtocolText::parsesCommands() {
    QFETCH(QByteArray, buffer);
    QFETCH(Verb, verb);
    QFETCH(QByteArray, argument);
    const auto result = Pop3CommandParser::parse(buffer);
    QCOMPARE(result.status, Status::Command);
    QCOMPARE(result.verb, verb);
    QCOMPARE(result.argument, argument);
    QCOMPARE(result.bytesUsed, buffer.size());
}

void TestProtocolText::waitsForLineFeedAndCapsBuffer() {
    QCOMPARE(Pop3CommandParser::parse("").status, Status::Incomplete);
    QCOMPARE(Pop3CommandParser::parse("STAT\r").status, Status::Incomplete);
    // A complete line followed by the start of another still waits for the line feed.
    QCOMPARE(Pop3CommandParser::parse("STAT\r\nLI").status, Status::Incomplete);
    const QByteArray flood(Pop3CommandParser::maxBuffer + 1, 'A');
    const auto bad = Pop3CommandParser::parse(flood);
    QCOMPARE(bad.status, Status::Bad);
    QCOMPARE(bad.bytesUsed, flood.size());
    QCOMPARE(Pop3CommandParser::parse(flood.left(Pop3CommandParser::maxBuffer)).status, Status::Incomplete);
}

void TestProtocolText::readsMessageNumbers_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<qint64>("number");
    QTest::newRow("plain") << QByteArray(" 7") << qint64(7);
    QTest::newRow("blanks") << QByteArray("   42") << qint64(42);
    QTest::newRow("stops at a letter") << QByteArray(" 3x") << qint64(3);
    QTest::newRow("top's line count is not read") << QByteArray("3 10") << qint64(3);
    QTest::newRow("none") << QByteArray("") << qint64(0);
    QTest::newRow("not a number") << QByteArray(" x") << qint64(0);
    QTest::newRow("negative") << QByteArray(" -2") << qint64(0);
    QTest::newRow("too large") << QByteArray(" 99999999999999999999999") << qint64(-1);
}

void TestProtocolText::readsMessageNumbers() {
    QFETCH(QByteArray, argument);
    QFETCH(qint64, number);
    QCOMPARE(Pop3CommandParser::messageNumber(argument), number);
}

void TestProtocolText::readsTopLineCounts() {
    QCOMPARE(Pop3CommandParser::lineCount("3 10"), std::optional<qint64>(10));
    QCOMPARE(Pop3CommandParser::lineCount(" 3  0"), std::optional<qint64>(0));
    QCOMPARE(Pop3CommandParser::lineCount("3"), std::nullopt);
    QCOMPARE(Pop3CommandParser::lineCount("3 x"), std::nullopt);
    QCOMPARE(Pop3CommandParser::lineCount("1 99999999999999999999"), std::numeric_limits<qint64>::max());
}

void TestProtocolText::masksPasswordsForTheMonitor() {
    QCOMPARE(Pop3CommandParser::shownText("PASS secret\r\n"), QByteArray("PASS **PRIVATE**\r\n"));
    QCOMPARE(Pop3CommandParser::shownText("STAT\r\n"), QByteArray("STAT\r\n"));
    // A password behind another command in the same piece is not shown either.
    QCOMPARE(Pop3CommandParser::shownText("USER joe\r\nPASS secret\r\n"),
             QByteArray("USER joe\r\nPASS **PRIVATE**\r\n"));
}

void TestProtocolText::retrAnswerEndsWithOneDotLine_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray whole("+OK 30 octets\r\nSubject: a\r\n\r\nbody\r\n.\r\n");
    QTest::newRow("whole answer unchanged") << whole << whole;
    const QByteArray odd("+OK\r\nSubject: a\r\n\r\nlone\rCR and \x1a ctrl-z\nbare LF\r\n..stuffed\r\n.\r\n");
    QTest::newRow("lone CR, byte 26, stuffing untouched") << odd << odd;
    QTest::newRow("cut short after a line")
        << QByteArray("+OK\r\nSubject: a\r\n") << QByteArray("+OK\r\nSubject: a\r\n.\r\n");
    QTest::newRow("cut short in a line") << QByteArray("+OK\r\nSubj") << QByteArray("+OK\r\nSubj\r\n.\r\n");
}

void TestProtocolText::retrAnswerEndsWithOneDotLine() {
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, answer);
    QCOMPARE(StoredMessage::retrAnswer(stored), answer);
}

void TestProtocolText::topAnswer_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray two("+OK\r\nFrom: a\r\n\r\nline 1\r\n..line 2\r\n.\r\n");
    QTest::newRow("no body lines") << two << qint64(0) << QByteArray("From: a\r\n\r\n.\r\n");
    QTest::newRow("more lines than the body")
        << two << qint64(99999999) << QByteArray("From: a\r\n\r\nline 1\r\n..line 2\r\n.\r\n");
    QTest::newRow("two of three") << QByteArray("+OK\r\nFrom: a\r\n\r\n1\r\n2\r\n3\r\n.\r\n") << qint64(2)
                                  << QByteArray("From: a\r\n\r\n1\r\n2\r\n.\r\n");
    QTest::newRow("headers and one body line")
        << QByteArray("+OK\r\nFrom: a\r\nSubject: b\r\n\r\nline 1\r\nline 2\r\n.\r\n") << qint64(1)
        << QByteArray("From: a\r\nSubject: b\r\n\r\nline 1\r\n.\r\n");
    QTest::newRow("empty body") << QByteArray("+OK\r\nFrom: a\r\n\r\n.\r\n") << qint64(1)
                                << QByteArray("From: a\r\n\r\n.\r\n");
    QTest::newRow("no empty line") << QByteArray("+OK\r\nFrom: a\r\n.\r\n") << qint64(1)
                                   << QByteArray("From: a\r\n\r\n.\r\n");
    QTest::newRow("no headers") << QByteArray("+OK\r\n\r\nbody\r\n.\r\n") << qint64(1)
                                << QByteArray("\r\nbody\r\n.\r\n");
    QTest::newRow("status line only") << QByteArray("+OK\r\n.\r\n") << qint64(1) << QByteArray("\r\n.\r\n");
    QTest::newRow("no terminator") << QByteArray("+OK\r\nFrom: a\r\n\r\nbody") << qint64(1)
                                   << QByteArray("From: a\r\n\r\nbody\r\n.\r\n");
    QTest::newRow("stuffed first body line stays stuffed")
        << QByteArray("+OK\r\nFrom: a\r\n\r\n..dot\r\n.\r\n") << qint64(1)
        << QByteArray("From: a\r\n\r\n..dot\r\n.\r\n");
}

void TestProtocolText::topAnswer() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, lines);
    QFETCH(QByteArray, answer);
    QCOMPARE(StoredMessage::topAnswer(stored, lines), answer);
}

void TestProtocolText::inspectsRelayLines_data() {
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<RelayLine::Kind>("kind");
    QTest::addColumn<QByteArray>("recipient");
    using K = RelayLine::Kind;
    QTest::newRow("bracketed") << QByteArray("RCPT TO:<bob@example.org>\r\n") << K::RcptTo
                               << QByteArray("<bob@example.org>");
    QTest::newRow("blank, no brackets, last character kept")
        << QByteArray("RCPT TO: bob@example.org\r\n") << K::RcptTo << QByteArray("bob@example.org");
    QTest::newRow("lower case") << QByteArray("rcpt to:<a@b.c>\r\n") << K::RcptTo << QByteArray("<a@b.c>");
    QTest::newRow("parameters after the path")
        << QByteArray("RCPT TO:<a@b.c> NOTIFY=NEVER\r\n") << K::RcptTo << QByteArray("<a@b.c>");
    QTest::newRow("only the first line")
        << QByteArray("MAIL FROM:<x@y>\r\nRCPT TO:<a@b.c>\r\n") << K::MailFrom << QByteArray();
    QTest::newRow("mail from, any case") << QByteArray("mail From:<x@y>\r\n") << K::MailFrom << QByteArray();
    QTest::newRow("quit") << QByteArray("QUIT\r\n") << K::Quit << QByteArray();
    QTest::newRow("lower-case quit is nothing") << QByteArray("quit\r\n") << K::Other << QByteArray();
    QTest::newRow("auth") << QByteArray("AUTH PLAIN AGpvZQBzZWNyZXQ=\r\n") << K::Auth << QByteArray();
    QTest::newRow("data") << QByteArray("DATA\r\n") << K::Other << QByteArray();
}

void TestProtocolText::inspectsRelayLines() {
    QFETCH(QByteArray, piece);
    QFETCH(RelayLine::Kind, kind);
    QFETCH(QByteArray, recipient);
    const auto line = RelayLine::inspect(piece);
    QCOMPARE(line.kind, kind);
    QCOMPARE(line.recipient, recipient);
    if (kind == RelayLine::Kind::Auth)
        QVERIFY(!RelayLine::shownText(piece, kind).contains("AGpvZQ"));
}

QTEST_GUILESS_MAIN(TestProtocolText)
#include "tst_protocoltext.moc"
