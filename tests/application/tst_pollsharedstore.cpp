// A poll files its mail while another program (a backup tool, a sync client, sqlite3) opens and
// closes the store over and over: when the poll is over, no lock of ours is left, and the
// database window shows every message waiting.

#include "application/DatabaseCommands.h"
#include "application/DatabaseGridModel.h"
#include "application/MailSubsystems.h"
#include "application/OnlineHelp.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {

// Opens the store, reads it and closes it again, until the stop file appears.
const char* const openAndClose = R"(
import os, sqlite3, sys
path, stop = sys.argv[1], sys.argv[2]
rounds = 0
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        db = sqlite3.connect(path, timeout=0)
        db.execute("SELECT count(*) FROM PendingEmail").fetchall()
        db.close()
    except sqlite3.Error:
        pass
    rounds += 1
print(rounds)
)";

// Takes the write lock another program would take, waiting at most a second, then counts the
// pending rows.
const char* const takeWriteLock = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=1.0, isolation_level=None)
db.execute("BEGIN IMMEDIATE")
db.execute("COMMIT")
print(db.execute("SELECT count(*) FROM PendingEmail").fetchone()[0])
)";

} // namespace

class TestPollSharedStore final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void noLockOutlivesThePoll() {
        if (!DovecotServer::isInstalled()) {
            if (PeerProcess::inCI())
                QFAIL("needs dovecot");
            QSKIP("needs dovecot");
        }
        constexpr int count = 500;
        DovecotServer dovecot;
        for (int i = 0; i < count; ++i)
            dovecot.addMessage("From: sender" + QByteArray::number(i) + "@example.org\r\nSubject: note " +
                               QByteArray::number(i) + "\r\n\r\nSee you at ten.\r\n");
        QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

        TestEnvironment env;
        auto& config = env.setup.config;
        config.pop3Server = dovecot.host();
        config.pop3UpstreamPort = QString::number(dovecot.port());
        config.userName = dovecot.user();
        config.password = dovecot.password();
        config.maxNewEmails = 2 * count;
        config.pop3LocalPort = QString::number(PeerProcess::freePort());
        config.smtpLocalPort = QString::number(PeerProcess::freePort());
        env.setup.zones.clear();
        MailSubsystems mail({env.dir, env.log, env.setup, env.boxes, env.clock, env.polling});
        mail.openDatabase();
        QDir().mkpath(env.dir.spoolFolder());

        const QString stop = env.path(QStringLiteral("stop"));
        QProcess other;
        other.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromUtf8(openAndClose), mail.store().databasePath(), stop});
        QSignalSpy ready(&other, &QProcess::readyReadStandardOutput);
        QSignalSpy finished(&other, &QProcess::finished);
        QVERIFY(ready.wait(10000));

        // The poll fetches every message and files it through the queue, as the timer's poll does.
        QCoro::waitFor(mail.pollUpstream());
        QFile(stop).open(QIODevice::WriteOnly);
        QVERIFY(finished.wait(30000));
        qInfo() << "other program's rounds:" << other.readAllStandardOutput().trimmed();
        QVERIFY2(dovecot.remaining().isEmpty(), env.logText().constData());
        QVERIFY2(QDir(env.dir.spoolFolder()).entryList(QDir::Files).isEmpty(), env.logText().constData());

        const auto after = PeerProcess::run(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromUtf8(takeWriteLock), mail.store().databasePath()}, 10000);
        QVERIFY2(after.exitCode == 0, after.err.constData());
        QCOMPARE(after.out.trimmed(), QByteArray::number(count));

        OnlineHelp help(env.boxes, env.opener, QString(), env.path(QStringLiteral("help")));
        DatabaseCommands window({env.dir, mail.store(), mail.filing(), mail.lists(), env.setup, env.boxes,
                                 env.opener, help, env.clock, env.log});
        QVERIFY(window.chooseView(DatabaseCommands::View::Pending));
        DatabaseGridModel& grid = window.grid();
        while (grid.canFetchMore())
            grid.fetchMore();
        // Every row, then the empty line that adds a record.
        QCOMPARE(grid.rowCount(), count + 1);
        window.closeView();
    }
};

QTEST_GUILESS_MAIN(TestPollSharedStore)
#include "tst_pollsharedstore.moc"
