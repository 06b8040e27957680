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

} // namespace

class TestSharedStore : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void transactionEndsWithItsGuard();
    void noLockOutlivesFiling();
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

QTEST_GUILESS_MAIN(TestSharedStore)
#include "tst_sharedstore.moc"
