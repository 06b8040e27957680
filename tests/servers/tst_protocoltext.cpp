// The pure protocol readers of the local servers: POP3 commands, stored-message answers and
// the relay's look at client lines.

#include "servers/MessageOctets.h"
#include "servers/Pop3CommandParser.h"
#include "servers/RelayLine.h"
#include "servers/SmtpSessionTracker.h"
#include "servers/StoredMessage.h"
#include "servers/TopStream.h"

#include <QTemporaryDir>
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
    void countsMessageOctets_data();
    void countsMessageOctets();
    void inspectsRelayLines_data();
    void inspectsRelayLines();
    void followsTheSmtpSession_data();
    void followsTheSmtpSession();
};

void TestProtocolText::parsesCommands_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<Verb>("verb");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<qsizetype>("used");
    QTest::newRow("user") << QByteArray("USER joe\r\n") << Verb::User << QByteArray("joe") << qsizetype(10);
    QTest::newRow("user, bare LF keeps the name whole")
        << QByteArray("USER joe\n") << Verb::User << QByteArray("joe") << qsizetype(9);
    QTest::newRow("pass with blanks")
        << QByteArray("PASS a b \r\n") << Verb::Pass << QByteArray("a b ") << qsizetype(11);
    QTest::newRow("stray bytes before a command")
        << QByteArray(" \tSTAT\r\n") << Verb::Stat << QByteArray() << qsizetype(8);
    QTest::newRow("list with argument")
        << QByteArray("LIST 2\r\n") << Verb::List << QByteArray("2") << qsizetype(8);
    QTest::newRow("retr") << QByteArray("RETR 12\r\n") << Verb::Retr << QByteArray("12") << qsizetype(9);
    QTest::newRow("dele without argument")
        << QByteArray("DELE\r\n") << Verb::Dele << QByteArray() << qsizetype(6);
    QTest::newRow("top") << QByteArray("TOP 3 10\r\n") << Verb::Top << QByteArray("3 10") << qsizetype(10);
    QTest::newRow("quit") << QByteArray("QUIT\r\n") << Verb::Quit << QByteArray() << qsizetype(6);
    QTest::newRow("uidl") << QByteArray("UIDL\r\n") << Verb::Uidl << QByteArray() << qsizetype(6);
    QTest::newRow("capa") << QByteArray("CAPA\r\n") << Verb::Capa << QByteArray() << qsizetype(6);
    QTest::newRow("lower case") << QByteArray("user joe\r\n") << Verb::User << QByteArray("joe")
                                << qsizetype(10);
    QTest::newRow("mixed case") << QByteArray("rSeT\r\n") << Verb::Rset << QByteArray() << qsizetype(6);
    QTest::newRow("keyword run on") << QByteArray("STATS\r\n") << Verb::Unknown << QByteArray()
                                    << qsizetype(7);
    QTest::newRow("noop") << QByteArray("NOOP\r\n") << Verb::Noop << QByteArray() << qsizetype(6);
    QTest::newRow("only junk") << QByteArray("\r\n") << Verb::Unknown << QByteArray() << qsizetype(2);
    QTest::newRow("two in one piece: one at a time")
        << QByteArray("USER joe\r\nPASS secret\r\n") << Verb::User << QByteArray("joe") << qsizetype(10);
}

void TestProtocolText::parsesCommands() {
    QFETCH(QByteArray, buffer);
    QFETCH(Verb, verb);
    QFETCH(QByteArray, argument);
    QFETCH(qsizetype, used);
    const auto result = Pop3CommandParser::parse(buffer);
    QCOMPARE(result.status, Status::Command);
    QCOMPARE(result.verb, verb);
    QCOMPARE(result.argument, argument);
    QCOMPARE(result.bytesUsed, used);
}

void TestProtocolText::waitsForLineFeedAndCapsBuffer() {
    QCOMPARE(Pop3CommandParser::parse("").status, Status::Incomplete);
    QCOMPARE(Pop3CommandParser::parse("STAT\r").status, Status::Incomplete);
    QCOMPARE(Pop3CommandParser::parse("STAT\r\nLI").bytesUsed, 6);
    const QByteArray flood(Pop3CommandParser::maxLine + 1, 'A');
    const auto bad = Pop3CommandParser::parse(flood);
    QCOMPARE(bad.status, Status::Bad);
    QCOMPARE(Pop3CommandParser::parse(flood + "\r\n").status, Status::Bad);
    QCOMPARE(Pop3CommandParser::parse(flood.left(Pop3CommandParser::maxLine)).status, Status::Incomplete);
}

void TestProtocolText::readsMessageNumbers_data() {
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<std::optional<qint64>>("number");
    QTest::newRow("plain") << QByteArray("7") << std::optional<qint64>(7);
    QTest::newRow("blanks") << QByteArray("   42 ") << std::optional<qint64>(42);
    QTest::newRow("trailing junk") << QByteArray("1abc") << std::optional<qint64>();
    QTest::newRow("two numbers") << QByteArray("3 10") << std::optional<qint64>();
    QTest::newRow("none") << QByteArray("") << std::optional<qint64>();
    QTest::newRow("not a number") << QByteArray("x") << std::optional<qint64>();
    QTest::newRow("negative") << QByteArray("-2") << std::optional<qint64>();
    QTest::newRow("too large") << QByteArray("99999999999999999999999") << std::optional<qint64>();
}

void TestProtocolText::readsMessageNumbers() {
    QFETCH(QByteArray, argument);
    QFETCH(std::optional<qint64>, number);
    QCOMPARE(Pop3CommandParser::messageNumber(argument), number);
}

void TestProtocolText::readsTopLineCounts() {
    using Top = Pop3CommandParser::TopArguments;
    auto top = [](const char* text) {
        const auto t = Pop3CommandParser::topArguments(text);
        return t ? std::optional<std::pair<qint64, qint64>>({t->message, t->lines}) : std::nullopt;
    };
    QCOMPARE(top("3 10"), std::make_optional(std::pair<qint64, qint64>(3, 10)));
    QCOMPARE(top(" 3  0"), std::make_optional(std::pair<qint64, qint64>(3, 0)));
    QCOMPARE(top("3"), std::make_optional(std::pair<qint64, qint64>(3, 1)));
    QCOMPARE(top("3 x"), std::nullopt);
    QCOMPARE(top("3x 1"), std::nullopt);
    QCOMPARE(top("3 1 2"), std::nullopt);
    QCOMPARE(top("1 99999999999999999999"),
             std::make_optional(std::pair<qint64, qint64>(1, std::numeric_limits<qint64>::max())));
    Q_UNUSED(Top{});
}

void TestProtocolText::masksPasswordsForTheMonitor() {
    QCOMPARE(Pop3CommandParser::shownText("PASS secret"), QByteArray("PASS **PRIVATE**\r\n"));
    QCOMPARE(Pop3CommandParser::shownText("pass secret"), QByteArray("PASS **PRIVATE**\r\n"));
    QCOMPARE(Pop3CommandParser::shownText("STAT"), QByteArray("STAT\r\n"));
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
    // What RETR streams from the file: the stored bytes, then what their last five lack.
    QCOMPARE(stored + StoredMessage::missingEnd(stored.right(5), stored.size()), answer);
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
    // Streamed a byte at a time, as if every byte were a piece of its own.
    const qint64 end = StoredMessage::answerEnd(stored.right(5), stored.size());
    TopStream top(lines);
    QByteArray streamed;
    for (qint64 i = 0; i < end && !top.done(); ++i)
        streamed += top.feed(QByteArrayView(stored).sliced(i, 1));
    QCOMPARE(streamed + top.finish(), answer);
}

void TestProtocolText::countsMessageOctets_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("octets");
    QTest::newRow("status and closing line left out")
        << QByteArray("+OK 30 octets\r\nSubject: a\r\n\r\nbody\r\n.\r\n") << qint64(20);
    QTest::newRow("stuffing dots left out")
        << QByteArray("+OK\r\n..\r\n...x\r\n..y\r\n.z\r\nmid..dle\r\n.\r\n") << qint64(3 + 5 + 4 + 4 + 10);
    QTest::newRow("bare LF counts two, lone CR one")
        << QByteArray("+OK\r\na\nb\rc\r\n.\r\n") << qint64(3 + 5);
    QTest::newRow("cut short: the line end it is sent with") << QByteArray("+OK\r\nab") << qint64(4);
    QTest::newRow("empty message") << QByteArray("+OK\r\n.\r\n") << qint64(0);
    QTest::newRow("status line only, cut short") << QByteArray("+OK") << qint64(0);
}

void TestProtocolText::countsMessageOctets() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, octets);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("m.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(stored) == stored.size());
    file.close();
    QCOMPARE(MessageOctets::ofFile(file.fileName()), std::optional<qint64>(octets));
    // Pieces that split the lines anywhere give the same count.
    const qint64 end = StoredMessage::answerEnd(stored.right(5), stored.size());
    const QByteArray missing = StoredMessage::missingEnd(stored.right(5), stored.size());
    MessageOctets counter;
    for (qint64 i = 0; i < end; ++i)
        counter.add(QByteArrayView(stored).sliced(i, 1));
    counter.add(QByteArrayView(missing).chopped(qMin<qsizetype>(missing.size(), 3)));
    QCOMPARE(counter.octets(), octets);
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
    QTest::newRow("mail from, any case") << QByteArray("mail From:<x@y>\r\n") << K::MailFrom << QByteArray();
    QTest::newRow("quit") << QByteArray("QUIT\r\n") << K::Quit << QByteArray();
    QTest::newRow("lower-case quit is nothing") << QByteArray("quit\r\n") << K::Other << QByteArray();
    QTest::newRow("auth") << QByteArray("AUTH PLAIN AGpvZQBzZWNyZXQ=\r\n") << K::Auth << QByteArray();
    QTest::newRow("data") << QByteArray("DATA\r\n") << K::Data << QByteArray();
    QTest::newRow("data, lower case") << QByteArray("data\r\n") << K::Data << QByteArray();
    QTest::newRow("data with more is no data") << QByteArray("DATA x\r\n") << K::Other << QByteArray();
    QTest::newRow("bdat") << QByteArray("BDAT 12 LAST\r\n") << K::Bdat << QByteArray();
    QTest::newRow("bdat without size") << QByteArray("BDAT x\r\n") << K::Other << QByteArray();
    QTest::newRow("starttls") << QByteArray("STARTTLS\r\n") << K::StartTls << QByteArray();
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

void TestProtocolText::followsTheSmtpSession_data() {
    // Each step is what one side sent in one piece: "C" the client, "S" the server.
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArrayList>("trusted");
    QTest::addColumn<bool>("quit");
    const QByteArray greet("S220 hi\r\n");
    QTest::newRow("one at a time") << QByteArrayList{greet,
                                                     "CEHLO me\r\n",
                                                     "S250-hi\r\n250 PIPELINING\r\n",
                                                     "CMAIL FROM:<me@x>\r\n",
                                                     "S250 ok\r\n",
                                                     "CRCPT TO:<a@x>\r\n",
                                                     "S250 ok\r\n",
                                                     "CDATA\r\n",
                                                     "S354 go\r\n",
                                                     "Cbody\r\n.\r\n",
                                                     "S250 queued\r\n",
                                                     "CQUIT\r\n",
                                                     "S221 bye\r\n"}
                                   << QByteArrayList{"<a@x>"} << true;
    QTest::newRow("pipelined, one refused")
        << QByteArrayList{greet,
                          "CMAIL FROM:<me@x>\r\nRCPT TO:<a@x>\r\nRCPT TO:<no@x>\r\nrcpt to:<b@x>\r\nDATA\r\n",
                          "S250 ok\r\n250 ok\r\n550 no such user\r\n250 ok\r\n354 go\r\n",
                          "Cline\r\n.\r\nQUIT\r\n", "S250 queued\r\n221 bye\r\n"}
        << QByteArrayList{"<a@x>", "<b@x>"} << true;
    QTest::newRow("commands in the body are text")
        << QByteArrayList{greet,           "CMAIL FROM:<me@x>\r\n",
                          "S250 ok\r\n",   "CRCPT TO:<a@x>\r\n",
                          "S250 ok\r\n",   "CDATA\r\n",
                          "S354 go\r\n",   "CRCPT TO:<spammer@evil.example>\r\n",
                          "CQUIT now\r\n", "C..\r\n. \r\n",
                          "Cend\r\n.\r\n", "S250 queued\r\n"}
        << QByteArrayList{"<a@x>"} << false;
    QTest::newRow("a refused DATA returns to commands")
        << QByteArrayList{greet,
                          "CMAIL FROM:<me@x>\r\nRCPT TO:<no@x>\r\nDATA\r\n",
                          "S250 ok\r\n550 no\r\n554 no valid recipients\r\n",
                          "CRCPT TO:<c@x>\r\n",
                          "S250 ok\r\n",
                          "CQUIT\r\n"}
        << QByteArrayList{"<c@x>"} << true;
    QTest::newRow("a reply split across pieces")
        << QByteArrayList{greet, "CRCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\n", "S25", "S0 ok\r\n5", "S50 no\r\n"}
        << QByteArrayList{"<a@x>"} << false;
    QTest::newRow("a chunk of BDAT is not read")
        << QByteArrayList{greet,         "CRCPT TO:<a@x>\r\n",
                          "S250 ok\r\n", "CBDAT 26 LAST\r\nRCPT TO:<e@evil.example>\r\n",
                          "S250 ok\r\n", "CRCPT TO:<f@x>\r\n",
                          "S250 ok\r\n"}
        << QByteArrayList{"<a@x>", "<f@x>"} << false;
    QTest::newRow("after STARTTLS nothing is read")
        << QByteArrayList{greet, "CSTARTTLS\r\n", "S220 go ahead\r\n", "CRCPT TO:<a@x>\r\n", "S250 ok\r\n"}
        << QByteArrayList{} << false;
    QTest::newRow("an AUTH exchange keeps the order")
        << QByteArrayList{greet,           "CAUTH LOGIN\r\n",       "S334 VXNlcm5hbWU6\r\n",
                          "CdXNlcg==\r\n", "S334 UGFzc3dvcmQ6\r\n", "CcGFzcw==\r\n",
                          "S235 ok\r\n",   "CRCPT TO:<a@x>\r\n",    "S250 ok\r\n"}
        << QByteArrayList{"<a@x>"} << false;
}

void TestProtocolText::followsTheSmtpSession() {
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArrayList, trusted);
    QFETCH(bool, quit);
    SmtpSessionTracker tracker;
    SmtpSessionTracker::Events events;
    for (const QByteArray& step : steps) {
        if (step.startsWith('C'))
            tracker.clientBytes(step.mid(1), events);
        else
            tracker.serverBytes(step.mid(1), events);
    }
    QCOMPARE(events.trusted, trusted);
    QCOMPARE(events.quit, quit);
    QVERIFY(!events.shown.contains("spammer"));
    QVERIFY(!events.shown.contains("cGFzcw=="));
}

QTEST_GUILESS_MAIN(TestProtocolText)
#include "tst_protocoltext.moc"
