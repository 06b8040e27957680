// What the program tells beside its windows: one tray notification per check that filed mail
// for review, the tray's mark and tip for the mail waiting and a failed check, the box for a
// local port that cannot be listened on, and the box for a file the desktop cannot open.

#include "application/MailSubsystems.h"
#include "application/OnlineHelp.h"
#include "application/TrayNotices.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTcpServer>
#include <QTest>
#include <unistd.h>

using namespace postwarden;
using namespace postwarden::test;

class TestTrayNotices final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void noticeTexts_data();
    void noticeTexts();
    void failedCheckShowsUntilOneSucceeds();
    void notificationsCanBeTurnedOff();
    void checksAgainstDovecot();
    void refusedPortIsToldOnce();
    void failingOpenerNamesTheFile();
};

void TestTrayNotices::noticeTexts_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("waiting");
    QTest::newRow("one") << 1 << "1 new email waits for your review"
                         << "1 email waits for your review";
    QTest::newRow("three") << 3 << "3 new emails wait for your review"
                           << "3 emails wait for your review";
    QTest::newRow("none") << 0 << "0 new emails wait for your review"
                          << "0 emails wait for your review";
}

void TestTrayNotices::noticeTexts() {
    QFETCH(int, count);
    QFETCH(QString, notice);
    QFETCH(QString, waiting);
    QCOMPARE(TrayNotices::noticeText(count), notice);
    QCOMPARE(TrayNotices::waitingText(count), waiting);
}

void TestTrayNotices::failedCheckShowsUntilOneSucceeds() {
    TestEnvironment env;
    int pending = 2;
    TrayNotices notices({env.tray, env.dir, [&pending] { return pending; }});
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));

    notices.checkDone({CheckReport::Result::LoginRefused, {}, when, 0});
    QVERIFY(env.tray.checkFailed);
    QCOMPARE(env.tray.waiting, 2);
    QCOMPARE(env.tray.status, QStringLiteral("Last check: 03/05/2024 2:07:09 PM, FAILED, the server refused "
                                             "the user name or password\n2 emails wait for your review"));
    QVERIFY(env.tray.notifications.isEmpty());

    // Looking at the database does not clear the failure; only a good check does.
    pending = 0;
    notices.refresh();
    QVERIFY(env.tray.checkFailed);
    QCOMPARE(env.tray.waiting, 0);
    notices.checkDone({CheckReport::Result::Unreachable, QStringLiteral("Connection refused"), when, 0});
    QVERIFY(env.tray.checkFailed);
    QVERIFY2(env.tray.status.contains(QStringLiteral("could not be reached: Connection refused")),
             qPrintable(env.tray.status));

    pending = 1;
    notices.checkDone({CheckReport::Result::Fine, {}, when.addSecs(60), 1});
    QVERIFY(!env.tray.checkFailed);
    QCOMPARE(env.tray.status,
             QStringLiteral("Last check: 03/05/2024 2:08:09 PM, fine\n1 email waits for your review"));
    QCOMPARE(env.tray.notifications, QStringList{QStringLiteral("1 new email waits for your review")});
}

void TestTrayNotices::notificationsCanBeTurnedOff() {
    TestEnvironment env;
    {
        TrayNotices notices({env.tray, env.dir, [] { return 4; }});
        QVERIFY(notices.notificationsOn());
        notices.setNotificationsOn(false);
    }
    // The choice outlives the run, in its own file beside config.dat.
    TrayNotices notices({env.tray, env.dir, [] { return 4; }});
    QVERIFY(!notices.notificationsOn());
    QVERIFY(QFile::exists(env.path(QStringLiteral("notices.ini"))));
    notices.checkDone({CheckReport::Result::Fine, {}, env.clock.now(), 4});
    QVERIFY(env.tray.notifications.isEmpty());
    // The icon still shows what waits.
    QCOMPARE(env.tray.waiting, 4);
}

void TestTrayNotices::checksAgainstDovecot() {
    if (!DovecotServer::isInstalled()) {
        if (PeerProcess::inCI())
            QFAIL("needs dovecot");
        QSKIP("needs dovecot");
    }
    TestEnvironment env;
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 3), 3);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
    auto& config = env.setup.config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = QStringLiteral("not the password");
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    env.setup.zones.clear();

    MailSubsystems mail({env.dir, env.log, env.setup, env.boxes, env.clock, env.polling});
    mail.openDatabase();
    QDir().mkpath(env.dir.spoolFolder());
    const auto pendingCount = [&mail] {
        return int(mail.store().messageRecords(CreateDB::MessageTable::PendingEmail).size());
    };
    TrayNotices notices({env.tray, env.dir, pendingCount});
    connect(&mail, &MailSubsystems::checkDone, &notices, &TrayNotices::checkDone);

    // A refused login marks the icon and fetches nothing.
    QCoro::waitFor(mail.pollUpstream());
    QVERIFY2(env.tray.checkFailed, qPrintable(env.tray.status));
    QVERIFY2(env.tray.status.contains(QStringLiteral("refused the user name or password")),
             qPrintable(env.tray.status));
    QVERIFY(env.tray.notifications.isEmpty());

    // The right password: the mail is filed for review, one notification tells how much.
    config.password = dovecot.password();
    QCoro::waitFor(mail.pollUpstream());
    QVERIFY2(!env.tray.checkFailed, qPrintable(env.tray.status));
    const int filed = pendingCount();
    QVERIFY2(filed > 0, env.logText().constData());
    QCOMPARE(env.tray.notifications, QStringList{TrayNotices::noticeText(filed)});
    QCOMPARE(env.tray.waiting, filed);
    QVERIFY(env.tray.status.endsWith(TrayNotices::waitingText(filed)));

    // A check that finds nothing new tells nothing new.
    QCoro::waitFor(mail.pollUpstream());
    QCOMPARE(env.tray.notifications.size(), 1);

    // New mail again: a second notification counts only the new mail.
    dovecot.addMessage(corpusFile(QStringLiteral("ham/0001.eml")).isEmpty()
                           ? QByteArrayLiteral("From: a@example.org\r\nSubject: hi\r\n\r\nhello\r\n")
                           : corpusFile(QStringLiteral("ham/0001.eml")));
    QCoro::waitFor(mail.pollUpstream());
    const int added = pendingCount() - filed;
    if (added > 0)
        QCOMPARE(env.tray.notifications.last(), TrayNotices::noticeText(added));
    QCOMPARE(env.tray.notifications.size(), added > 0 ? 2 : 1);

    // The server gone: the check fails and says so.
    dovecot.stop();
    QCoro::waitFor(mail.pollUpstream());
    QVERIFY2(env.tray.checkFailed, qPrintable(env.tray.status));
    QVERIFY2(env.tray.status.contains(QStringLiteral("could not be reached")), qPrintable(env.tray.status));
}

void TestTrayNotices::refusedPortIsToldOnce() {
    TestEnvironment env;
    // Another program holds the POP3 port.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    env.setup.config.pop3LocalPort = QString::number(holder.serverPort());
    env.setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    MailSubsystems mail({env.dir, env.log, env.setup, env.boxes, env.clock, env.polling});
    mail.openDatabase();
    mail.setRelayIdle(true);

    mail.startDownstreamListen();
    QCOMPARE(env.boxes.shown.size(), 1);
    const QString text = env.boxes.shown.first().text;
    QVERIFY2(
        text.contains(QStringLiteral("POP3 server cannot listen on port ") + env.setup.config.pop3LocalPort),
        qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("1024 or above")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\"Downstream Port\"")), qPrintable(text));

    // The timer tries again every minute; the box is not shown again for the same port.
    mail.startDownstreamListen();
    QCOMPARE(env.boxes.shown.size(), 1);

    // A port below 1024 without the right to it (the test does not run as root).
    if (::geteuid() != 0) {
        env.setup.config.pop3LocalPort = QString::number(holder.serverPort());
        env.setup.config.smtpLocalPort = QStringLiteral("25");
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 25)) {
            mail.startDownstreamListen();
            QCOMPARE(env.boxes.shown.size(), 2);
            QVERIFY2(
                env.boxes.shown.last().text.contains(QStringLiteral("SMTP server cannot listen on port 25")),
                qPrintable(env.boxes.shown.last().text));
        }
    }
}

void TestTrayNotices::failingOpenerNamesTheFile() {
    TestEnvironment env;
    env.opener.fails = true;
    const QString folder = env.path(QStringLiteral("help"));
    OnlineHelp help(env.boxes, env.opener, QString(), folder);
    env.boxes.script.enqueue(MessageBoxes::Answer::Yes);
    QCoro::waitFor(help.showOnlineHelp(QStringLiteral("stats")));
    QCOMPARE(env.opener.opened.size(), 1);
    QCOMPARE(env.boxes.shown.size(), 2);
    const QString text = env.boxes.shown.last().text;
    // The box names the page as a file, not as a file: address.
    QVERIFY2(text.contains(folder + QStringLiteral("/stats/index.html")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("file://")), qPrintable(text));

    // A desktop that opens it shows nothing more.
    env.opener.fails = false;
    QCoro::waitFor(help.showOnlineHelp(QStringLiteral("stats")));
    QCOMPARE(env.boxes.shown.size(), 3);
}

QTEST_GUILESS_MAIN(TestTrayNotices)
#include "tst_traynotices.moc"
