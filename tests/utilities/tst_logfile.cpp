#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

class TestLogFile final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void entryLayout() {
        TestEnvironment env;
        env.setup.config.pop3Server = QStringLiteral("pop.example.com");
        env.log.writeLog(QStringLiteral("Program start.\r\n"));
        env.log.writeLog(QStringLiteral("line one\r\nline two\r\n"));
        QCOMPARE(env.logText(), QByteArray("v.1.1.78 pop.example.com\r\n"
                                           "Program start.\r\n"
                                           "10/20/2002 3:04:05 PM\r\n"
                                           "---------\r\n"
                                           "v.1.1.78 pop.example.com\r\n"
                                           "line one\r\nline two\r\n"
                                           "10/20/2002 3:04:05 PM\r\n"
                                           "---------\r\n"));
    }

    void headerBeforeSettingsHasNoServer() {
        TestEnvironment env;
        env.log.writeLog(QStringLiteral("x\r\n"));
        QVERIFY(env.logText().startsWith("v.1.1.78 \r\nx\r\n"));
    }

    void cutThreshold_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("cut");
        QTest::newRow("27999 characters: appended, not cut") << 27999 << false;
        QTest::newRow("exactly 28000: cut") << 28000 << true;
        QTest::newRow("well over: cut") << 40000 << true;
    }

    void cutThreshold() {
        QFETCH(int, size);
        QFETCH(bool, cut);
        TestEnvironment env;
        // Lines of 98 characters plus CR LF, so that CRs fall inside the search window.
        QByteArray content;
        while (content.size() < size)
            content += QByteArray(98, 'a') + "\r\n";
        content.truncate(size);
        env.writeFile(QStringLiteral("log.txt"), content);

        env.log.writeLog(QStringLiteral("newest\r\n"));
        const QByteArray after = env.logText();
        const QByteArray entry = env.log.formatEntry(QStringLiteral("newest\r\n"));
        QVERIFY(after.endsWith(entry));
        if (!cut) {
            QCOMPARE(after, content + entry);
            return;
        }
        // The first CR at or after position 5000 (1-based) ends the dropped part, with its LF.
        const qsizetype firstCr = content.indexOf('\r', 4999);
        QCOMPARE(after, content.mid(firstCr + 2) + entry);
        QVERIFY(after.size() <= content.size() - 5000 + entry.size());
    }

    // The search window for the cut is positions 5000 to 25000 (1-based). A log whose only CR
    // stands exactly on an edge of the window, or just outside it, shows an edge that is off by one.
    void cutWindowEdges_data() {
        QTest::addColumn<int>("crAt"); // 1-based position of the log's only CR
        QTest::addColumn<bool>("cut");
        QTest::newRow("first position of the window") << 5000 << true;
        QTest::newRow("one before the window") << 4999 << false;
        QTest::newRow("last position of the window") << 25000 << true;
        QTest::newRow("one after the window") << 25001 << false;
    }

    void cutWindowEdges() {
        QFETCH(int, crAt);
        QFETCH(bool, cut);
        QByteArray content(28000, 'x');
        content[crAt - 1] = '\r';
        content[crAt] = '\n';
        TestEnvironment env;
        env.writeFile(QStringLiteral("log.txt"), content);
        env.log.writeLog(QStringLiteral("newest\r\n"));
        const QByteArray entry = env.log.formatEntry(QStringLiteral("newest\r\n"));
        QCOMPARE(env.logText(), (cut ? content.mid(crAt + 1) : content) + entry);
    }

    void grownPastThresholdIsCutOnNextEntry() {
        TestEnvironment env;
        QByteArray content;
        while (content.size() < 27999)
            content += QByteArray(98, 'b') + "\r\n";
        content.truncate(27999);
        env.writeFile(QStringLiteral("log.txt"), content);
        env.log.writeLog(QStringLiteral("first\r\n"));
        QVERIFY(env.logText().size() > 28000);
        env.log.writeLog(QStringLiteral("second\r\n"));
        QVERIFY(env.logText().size() < 28000);
        QVERIFY(env.logText().startsWith(QByteArray(98, 'b') + "\r\n"));
    }

    void noCarriageReturnInWindowKeepsGrowing() {
        TestEnvironment env;
        // CRs only before position 5000 and after 25000.
        QByteArray content =
            QByteArray(100, 'c') + "\r\n" + QByteArray(26000, 'd') + "\r\n" + QByteArray(2000, 'e');
        env.writeFile(QStringLiteral("log.txt"), content);
        env.log.writeLog(QStringLiteral("entry\r\n"));
        QCOMPARE(env.logText(), content + env.log.formatEntry(QStringLiteral("entry\r\n")));
    }

    void unwritableLogDoesNotDisturbCaller() {
        TestEnvironment env;
        // log.txt is a folder: nothing can be opened for writing there.
        QVERIFY(QDir().mkpath(env.path(QStringLiteral("log.txt"))));
        env.log.writeLog(QStringLiteral("lost\r\n"));
        QVERIFY(QFileInfo(env.path(QStringLiteral("log.txt"))).isDir());
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
