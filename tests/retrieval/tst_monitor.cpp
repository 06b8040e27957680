// The monitor's panes and their trimming rules, and the pure parts of the retrieval: the STAT
// count and the spool names.

#include "retrieval/MonitorModel.h"
#include "retrieval/modUpstream.h"

#include <QSignalSpy>
#include <QTest>

using namespace postwarden;

namespace {
// The default 'x' serves for older text and 'y' for newer, so a check can tell which part survived
// a cut.
QString filled(qsizetype n, char c = 'x') {
    return QString(n, QLatin1Char(c));
}
} // namespace

class TestMonitor final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void parseMessageCount_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("count");
        QTest::newRow("count and size") << QByteArray("+OK 12 345\r\n") << qint64(12);
        QTest::newRow("one digit") << QByteArray("+OK 5 900\r\n") << qint64(5);
        QTest::newRow("refused login") << QByteArray("-ERR not logged in\r\n") << qint64(0);
        QTest::newRow("four characters") << QByteArray("+OK ") << qint64(0);
        // The count is taken only when a blank follows it, so this 7 gives 0.
        QTest::newRow("no blank after the count") << QByteArray("+OK 7\r\n") << qint64(0);
        // The second blank leaves an empty field before the number, yet the 3 after it is still
        // found.
        QTest::newRow("empty count field") << QByteArray("+OK  3 10\r\n") << qint64(3);
        QTest::newRow("decimal rounds") << QByteArray("+OK 2.6 10\r\n") << qint64(3);
        QTest::newRow("letters after digits") << QByteArray("+OK 4x 10\r\n") << qint64(4);
        QTest::newRow("no number") << QByteArray("+OK lots 10\r\n") << qint64(0);
        QTest::newRow("garbage") << QByteArray("<html>garbage</html>\r\n") << qint64(0);
        // The number is near 1e20 while a qint64 ends near 9.2e18, so the result is held at 1e15,
        // which a double also represents exactly.
        QTest::newRow("huge count stays defined")
            << QByteArray("+OK 99999999999999999999 1\r\n") << qint64(1e15);
    }

    void parseMessageCount() {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, count);
        QCOMPARE(modUpstream::parseMessageCount(reply), count);
    }

    // A name is the date, with slashes and blanks turned into underscores, then the seconds since
    // midnight and ".txt". For 0:07:31.250 that is 7 * 60 + 31 = 451, so 451.25.
    void spoolNameFor_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("name");
        QTest::newRow("two decimals") << "12/14/02" << QTime(0, 7, 31, 250) << "12_14_02451.25.txt";
        QTest::newRow("no trailing zero") << "12/14/02" << QTime(0, 7, 31, 500) << "12_14_02451.5.txt";
        QTest::newRow("whole seconds") << "12/14/02" << QTime(0, 7, 31) << "12_14_02451.txt";
        // Below one second the leading zero is dropped, giving ".5", while exact midnight keeps a
        // single "0".
        QTest::newRow("just after midnight") << "12/14/02" << QTime(0, 0, 0, 500) << "12_14_02.5.txt";
        QTest::newRow("midnight") << "12/14/02" << QTime(0, 0) << "12_14_020.txt";
        QTest::newRow("hundredths only") << "1/2/2003" << QTime(0, 0, 0, 70) << "1_2_2003.07.txt";
        // Dots in the date stay and only the blank changes; 23:59:59.990 is 86399.99 seconds.
        QTest::newRow("odd date characters")
            << "14.12.02 r" << QTime(23, 59, 59, 990) << "14.12.02_r86399.99.txt";
    }

    void spoolNameFor() {
        QFETCH(QString, date);
        QFETCH(QTime, time);
        QFETCH(QString, name);
        QCOMPARE(modUpstream::spoolNameFor(date, time), name);
    }

    // Rule A: commands to the POP3 server; the password never shows.
    void upstreamCommands() {
        MonitorModel m;
        QSignalSpy changed(&m, &MonitorModel::upstreamChanged);
        m.appendUpstreamCommand(QStringLiteral("USER bob\r\n"), false);
        m.appendUpstreamCommand(QStringLiteral("PASS hunter2\r\n"), true);
        // With the flag set the whole line is replaced, including the word PASS; the client's
        // commands further down keep that word.
        QCOMPARE(m.upstreamText(), QStringLiteral("USER bob\r\n**PRIVATE**\r\n"));
        QCOMPARE(changed.size(), 2);

        MonitorModel full;
        full.appendUpstreamCommand(filled(27995), false);
        full.appendUpstreamCommand(QStringLiteral("STAT\r\n"), false); // 28001: one cut of 4999
        // 27995 - 4999 leaves 22996, and the 6 characters of the new command make 23002. The cut
        // takes the oldest text, so the command itself stays whole after the last 'x'.
        QCOMPARE(full.upstreamText().size(), 27995 - 4999 + 6);
        QVERIFY(full.upstreamText().endsWith(QStringLiteral("xSTAT\r\n")));
    }

    // Rule B: replies; nothing while a message downloads, trims 3999 at a time.
    void upstreamReplies_data() {
        QTest::addColumn<qsizetype>("before");
        QTest::addColumn<qsizetype>("text");
        QTest::addColumn<qsizetype>("after");
        QTest::newRow("fits") << qsizetype(10000) << qsizetype(5) << qsizetype(10005);
        QTest::newRow("exactly 24000") << qsizetype(23995) << qsizetype(5) << qsizetype(24000);
        QTest::newRow("one over: one cut") << qsizetype(23996) << qsizetype(5) << qsizetype(23996 - 3999 + 5);
        // Together 35000, so the pane is cut until the new text fits: 16001, 12002, then 8003, and
        // 8003 + 15000 = 23003 is within 24000.
        QTest::newRow("big text: cuts until it fits")
            << qsizetype(20000) << qsizetype(15000) << qsizetype(20000 - 3 * 3999 + 15000);
        // The pane is no longer than one cut of 3999, so it is left whole even though the sum
        // passes 24000.
        QTest::newRow("small pane is never cut") << qsizetype(3999) << qsizetype(23000) << qsizetype(26999);
        // A text of 24000 or more is not shown at all, and what the pane held goes too.
        QTest::newRow("24000 or more: pane emptied") << qsizetype(100) << qsizetype(24000) << qsizetype(0);
    }

    void upstreamReplies() {
        QFETCH(qsizetype, before);
        QFETCH(qsizetype, text);
        QFETCH(qsizetype, after);
        MonitorModel m;
        // This first text must stay below 24000, or it would empty the pane instead of filling it.
        m.addText1(filled(before), false);
        m.addText1(filled(text, 'y'), false);
        QCOMPARE(m.upstreamText().size(), after);
    }

    void downloadingShowsNothing() {
        MonitorModel m;
        m.appendUpstreamCommand(QStringLiteral("RETR 1\r\n"), false);
        // The flag marks a running download: the reply is dropped whole, so no mail content
        // reaches the pane.
        m.addText1(QStringLiteral("+OK 10 octets\r\nSubject: secret\r\n"), true);
        QCOMPARE(m.upstreamText(), QStringLiteral("RETR 1\r\n"));
    }

    // Rule C: commands of the mail client; a password in any letter case is hidden.
    void clientCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user") << "USER me\r\n"
                              << "USER me\r\n";
        QTest::newRow("password") << "PASS hunter2\r\n"
                                  << "PASS **PRIVATE**\r\n";
        // The shown line always starts with a capital PASS, whatever case the client typed.
        QTest::newRow("password, small letters") << "pass hunter2\r\n"
                                                 << "PASS **PRIVATE**\r\n";
        // No blank follows the first four letters, so the line is shown as it came.
        QTest::newRow("PASSWORD is no PASS command") << "PASSWORD\r\n"
                                                     << "PASSWORD\r\n";
    }

    void clientCommands() {
        QFETCH(QString, command);
        QFETCH(QString, shown);
        MonitorModel m;
        QSignalSpy changed(&m, &MonitorModel::downstreamChanged);
        m.appendClientCommand(command);
        QCOMPARE(m.downstreamText(), shown);
        QCOMPARE(changed.size(), 1);
    }

    void clientCommandsStayBounded() {
        MonitorModel m;
        // The lines add up to 53890 characters; whatever is trimmed, the newest line must remain
        // at the end.
        for (int i = 0; i < 5000; ++i)
            m.appendClientCommand(QStringLiteral("NOOP %1\r\n").arg(i));
        QVERIFY(m.downstreamText().size() <= MonitorModel::commandLimit);
        QVERIFY(m.downstreamText().endsWith(QStringLiteral("NOOP 4999\r\n")));
    }

    // Rule D: lines of the local POP3 server; rule E: text of the relay's client.
    void serverLinesAndRelayText_data() {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<qsizetype>("before");
        QTest::addColumn<qsizetype>("text");
        QTest::addColumn<qsizetype>("after");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("D: at most 20000 appended")
            << false << qsizetype(19990) << qsizetype(10) << qsizetype(20000) << false;
        // A first text stays whole in an empty pane, even above the limit. The second one brings
        // the sum to 25010, so 19999 go: 5001 + 10 = 5011.
        QTest::newRow("D: over 20000 cuts 19999")
            << false << qsizetype(25000) << qsizetype(10) << qsizetype(5011) << false;
        // At twice the limit, 40000 here and 56000 for the relay, nothing is cut; a fixed notice
        // replaces the pane.
        QTest::newRow("D: 40000 or more")
            << false << qsizetype(30000) << qsizetype(10000) << qsizetype(0) << true;
        QTest::newRow("E: at most 28000 appended")
            << true << qsizetype(27990) << qsizetype(10) << qsizetype(28000) << false;
        // 28010 is over the limit, so 27999 go and a single old character stays before the 10 new
        // ones.
        QTest::newRow("E: over 28000 cuts 27999")
            << true << qsizetype(28000) << qsizetype(10) << qsizetype(11) << false;
        QTest::newRow("E: 56000 or more")
            << true << qsizetype(28000) << qsizetype(28000) << qsizetype(0) << true;
    }

    void serverLinesAndRelayText() {
        QFETCH(bool, relay);
        QFETCH(qsizetype, before);
        QFETCH(qsizetype, text);
        QFETCH(qsizetype, after);
        QFETCH(bool, tooLarge);
        MonitorModel m;
        const auto append = [&](const QString& t) { relay ? m.appendRelayText(t) : m.appendServerLine(t); };
        append(filled(before));
        append(filled(text, 'y'));
        // In these rows the value of after is not used, because the notice has its own length.
        if (tooLarge) {
            QCOMPARE(m.downstreamText(), MonitorModel::tooLargeText());
            return;
        }
        QCOMPARE(m.downstreamText().size(), after);
        // The new text is made of 'y', so this shows that the cut touched only the older 'x' part.
        QVERIFY(m.downstreamText().endsWith(filled(text, 'y')));
    }
};

QTEST_GUILESS_MAIN(TestMonitor)
#include "tst_monitor.moc"
