#include "store/SqlTransaction.h"
#include "store/StoreTableModel.h"
#include "support/PeerProcess.h"
#include "support/StoreFixture.h"

#include <QFile>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;
using Table = CreateDB::MessageTable;

namespace {

// Another program on the same file (a backup tool, a sync client, sqlite3): it opens the store,
// reads it and closes it again, over and over, until the stop file appears.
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

// Takes the write lock another program would take, waiting at most a second, then reads the
// pending rows.
const char* const takeWriteLock = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=1.0, isolation_level=None)
db.execute("BEGIN IMMEDIATE")
db.execute("COMMIT")
print(db.execute("SELECT count(*) FROM PendingEmail").fetchone()[0])
)";

// Writes a row of another program's and holds the write lock for half a second before it
// commits.
const char* const holdWriteLock = R"py(
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
db.execute("INSERT INTO WhiteList (EmailAddress) VALUES ('other@b.c')")
print("locked", flush=True)
time.sleep(0.5)
db.execute("COMMIT")
)py";

// Holds the write lock until its input ends.
const char* const keepWriteLock = R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("locked", flush=True)
sys.stdin.read()
db.execute("ROLLBACK")
)py";

} // namespace

class TestSharedStore : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void transactionEndsWithItsGuard();
    void noLockOutlivesFiling();
    void filingWaitsForAnotherProgramsWrite();
    void storeLockedTooLongKeepsTheMessageSpooled();
};

void TestSharedStore::transactionEndsWithItsGuard() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const auto trusted = [&] {
        return f.column(QStringLiteral("SELECT EmailAddress FROM WhiteList ORDER BY rowid"));
    };
    {
        SqlTransaction transaction(f.store.database());
        QVERIFY(transaction.isActive());
        QVERIFY(f.lists.addToWhiteList(QStringLiteral("dropped@b.c"), {}));
        // A second BEGIN on the same connection is refused, and says so.
        SqlTransaction nested(f.store.database());
        QVERIFY(!nested.isActive());
        QVERIFY(!nested.commit());
        QVERIFY(!nested.error().isEmpty());
    }
    QCOMPARE(trusted(), QStringList());
    // Nothing is left locked: another connection writes at once.
    QVERIFY(f.exec(QStringLiteral("INSERT INTO WhiteList (EmailAddress) VALUES ('other@b.c')")));

    SqlTransaction transaction(f.store.database());
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("kept@b.c"), {}));
    QVERIFY(transaction.commit());
    QVERIFY(!transaction.isActive());
    QVERIFY(!transaction.commit());
    QCOMPARE(trusted(), (QStringList{"other@b.c", "kept@b.c"}));
}

void TestSharedStore::noLockOutlivesFiling() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const QString stop = f.env.path(QStringLiteral("stop"));
    QProcess other;
    other.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QString::fromUtf8(openAndClose), f.store.databasePath(), stop});
    QSignalSpy ready(&other, &QProcess::readyReadStandardOutput);
    QSignalSpy finished(&other, &QProcess::finished);
    QVERIFY(ready.wait(10000));

    constexpr int count = 500;
    int filed = 0;
    for (int i = 0; i < count; ++i) {
        QString path = f.spool(QStringLiteral("m%1.txt").arg(i),
                               "+OK\r\nFrom: a@b.c\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
        filed += f.filing.fileMessage(Table::PendingEmail, QStringLiteral("a@b.c"), {},
                                      QStringLiteral("s %1").arg(i), QStringLiteral("now"),
                                      QStringLiteral("40"), path);
        // The mail client collects now and then, and the purge runs its own transactions.
        if (i % 50 == 49)
            f.filing.purgeDeleted();
    }
    QFile(stop).open(QIODevice::WriteOnly);
    QVERIFY(finished.wait(30000));
    qInfo() << "other program's rounds:" << other.readAllStandardOutput().trimmed();
    QCOMPARE(filed, count);

    const auto after = PeerProcess::run(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(takeWriteLock), f.store.databasePath()}, 10000);
    QVERIFY2(after.exitCode == 0, after.err.constData());
    QCOMPARE(after.out.trimmed(), QByteArray::number(count));

    auto pending = f.store.showTable(QStringLiteral("PendingEmail"));
    QVERIFY(pending);
    while (pending->canFetchMore())
        pending->fetchMore();
    QCOMPARE(pending->rowCount(), count);
}

// Another program writing when a message is filed: the filing waits for its commit, then looks
// for an earlier filing and stores the record in one transaction of its own.
void TestSharedStore::filingWaitsForAnotherProgramsWrite() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QString path = f.spool(QStringLiteral("m.txt"), "+OK\r\nFrom: a@b.c\r\n\r\nbody\r\n.\r\n");
    // The statements of filing compiled, and the store read, before the other program writes.
    QVERIFY(!f.lists.listMatches(QStringLiteral("a@b.c"), {}, {}).senderTrusted);
    QProcess other;
    other.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QString::fromUtf8(holdWriteLock), f.store.databasePath()});
    QSignalSpy locked(&other, &QProcess::readyReadStandardOutput);
    QVERIFY(locked.wait(10000));

    QVERIFY2(f.filing.fileMessage(Table::PendingEmail, QStringLiteral("a@b.c"), {}, QStringLiteral("s"),
                                  QStringLiteral("now"), QStringLiteral("30"), path, {QStringLiteral("why")}),
             f.env.logText().constData());
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(f.column(QStringLiteral("SELECT URI FROM PendingEmail")), QStringList{path});
    QCOMPARE(f.column(QStringLiteral("SELECT Filter FROM Reasons")), QStringList{"why"});
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM WhiteList")), QStringList{"other@b.c"});
    QVERIFY(f.lists.listMatches(QStringLiteral("other@b.c"), {}, {}).senderTrusted);
}

// Another program keeps the write lock longer than a filing waits: the message stays in the
// spool folder, the store's engine is heard in the log and in the failure, and once the lock is
// gone the message is filed, once.
void TestSharedStore::storeLockedTooLongKeepsTheMessageSpooled() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const QString spooled = f.spool(QStringLiteral("m.txt"), "+OK\r\nFrom: a@b.c\r\n\r\nbody\r\n.\r\n");
    QProcess other;
    other.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QString::fromUtf8(keepWriteLock), f.store.databasePath()});
    QSignalSpy locked(&other, &QProcess::readyReadStandardOutput);
    QVERIFY(locked.wait(10000));

    const auto file = [&](QString& path) {
        return f.filing.fileMessage(Table::PendingEmail, QStringLiteral("a@b.c"), {}, QStringLiteral("s"),
                                    QStringLiteral("now"), QStringLiteral("30"), path,
                                    {QStringLiteral("why")});
    };
    QString path = spooled;
    QVERIFY(!file(path));
    QCOMPARE(path, spooled);
    QVERIFY(QFile::exists(spooled));
    QCOMPARE(f.filing.lastFailure(), QStringLiteral("the record could not be stored."));
    QVERIFY2(f.filing.lastFailureReason().contains(QStringLiteral("database is locked")),
             qPrintable(f.filing.lastFailureReason()));
    const QByteArray log = f.env.logText();
    QVERIFY2(log.contains("The mail store refused: BEGIN IMMEDIATE\r\ndatabase is locked"), log.constData());
    QVERIFY2(
        log.contains("Could not file " + spooled.toLatin1() +
                     " in PendingEmail: the record could not be stored.\r\nIt stays in the spool folder."),
        log.constData());

    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(10000));
    QVERIFY(file(path));
    QCOMPARE(f.column(QStringLiteral("SELECT URI FROM PendingEmail")), QStringList{path});
    QVERIFY(!QFile::exists(spooled));
}

QTEST_GUILESS_MAIN(TestSharedStore)
#include "tst_sharedstore.moc"
