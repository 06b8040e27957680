#include "store/StoreSchema.h"
#include "store/StoreTableModel.h"
#include "support/FullDisk.h"
#include "support/StoreFixture.h"

#include <QFile>
#include <QProcess>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;

class TestCreateDB : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void createsAllTablesInOrder();
    void engineRefusesBadValues_data();
    void engineRefusesBadValues();
    void lookUpsAndOrdersIgnoreCase();
    void rowsComeInTheOrderAdded();
    void topicsIsAddedWhenMissing();
    void unusableFileIsSetAsideAndReplaced_data();
    void unusableFileIsSetAsideAndReplaced();
    void setAsideTakesItsJournalsAndANameOfItsOwn();
    void failingDiskIsNotDamage_data();
    void failingDiskIsNotDamage();
    void deletedFileIsCreatedAgain_data();
    void deletedFileIsCreatedAgain();
    void changesAreSeenAcrossConnections();
    void otherConnectionsShareTheStore();
    void tableNamesAreChecked();
    void windowShowsTablesInTheirOrder();
    void gridEditsAreHeldToTheRules();
};

void TestCreateDB::createsAllTablesInOrder() {
    StoreFixture f;
    QVERIFY(!QFile::exists(f.store.databasePath()));
    QVERIFY(f.store.openDatabase());
    QCOMPARE(f.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")),
             QStringList({"ValidEmail", "RejectedEmail", "PendingEmail", "History", "WhiteList", "BlackList",
                          "WaterMarks", "ToSendEmail", "Topics", "Reasons"}));
    const QStringList message = {"FromAddress", "FromAlias", "Topic", "TimeDate", "Size", "URI", "Delete"};
    const auto fields = [&](const QString& table) {
        return f.column(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table});
    };
    QCOMPARE(fields(QStringLiteral("ValidEmail")), message);
    QCOMPARE(fields(QStringLiteral("PendingEmail")), message);
    QCOMPARE(fields(QStringLiteral("History")), message + QStringList{"ActionTaken"});
    QCOMPARE(fields(QStringLiteral("WhiteList")), QStringList({"EmailAddress", "Memo", "Delete"}));
    QCOMPARE(fields(QStringLiteral("BlackList")), QStringList({"EmailAddress", "Memo", "Delete"}));
    QCOMPARE(fields(QStringLiteral("WaterMarks")),
             QStringList({"FromAddress", "FromAlias", "ENC", "Delete"}));
    QCOMPARE(fields(QStringLiteral("ToSendEmail")), QStringList({"URI"}));
    QCOMPARE(fields(QStringLiteral("Topics")), QStringList({"Subject", "Memo"}));
    QVERIFY(f.notices.isEmpty());
}

void TestCreateDB::engineRefusesBadValues_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");

    const QVariant empty = QStringLiteral("");
    const QVariant longest = QString(255, QLatin1Char('x'));
    const QVariant tooLong = QString(256, QLatin1Char('x'));
    for (const char* table : {"ValidEmail", "RejectedEmail", "PendingEmail", "History"}) {
        const QString t = QString::fromLatin1(table);
        QTest::newRow(qPrintable(t + " empty FromAddress")) << t << "FromAddress" << empty << false;
        QTest::newRow(qPrintable(t + " empty TimeDate")) << t << "TimeDate" << empty << false;
        QTest::newRow(qPrintable(t + " empty URI")) << t << "URI" << empty << false;
        QTest::newRow(qPrintable(t + " empty FromAlias")) << t << "FromAlias" << empty << true;
        QTest::newRow(qPrintable(t + " empty Topic")) << t << "Topic" << empty << true;
    }
    QTest::newRow("255 characters") << "ValidEmail"
                                    << "Topic" << longest << true;
    QTest::newRow("256 characters") << "ValidEmail"
                                    << "Topic" << tooLong << false;
    QTest::newRow("256 characters in an address") << "WhiteList"
                                                  << "EmailAddress" << tooLong << false;
    QTest::newRow("256 characters counted as characters, not bytes")
        << "ValidEmail"
        << "Topic" << QVariant(QString(255, QChar(0xfc))) << true;
    QTest::newRow("Size as a number") << "ValidEmail"
                                      << "Size" << QVariant(1234) << true;
    QTest::newRow("Size as number text") << "ValidEmail"
                                         << "Size" << QVariant(QStringLiteral("1234")) << true;
    QTest::newRow("Size as other text") << "ValidEmail"
                                        << "Size" << QVariant(QStringLiteral("big")) << false;
    QTest::newRow("Delete yes") << "ValidEmail"
                                << "Delete" << QVariant(true) << true;
    QTest::newRow("Delete other") << "ValidEmail"
                                  << "Delete" << QVariant(7) << false;
    QTest::newRow("bytes are not text") << "ValidEmail"
                                        << "Topic" << QVariant(QByteArray("abc")) << false;
    QTest::newRow("WhiteList empty address") << "WhiteList"
                                             << "EmailAddress" << empty << false;
    QTest::newRow("WhiteList empty memo") << "WhiteList"
                                          << "Memo" << empty << true;
    QTest::newRow("WhiteList long memo") << "WhiteList"
                                         << "Memo" << tooLong << false;
    QTest::newRow("BlackList empty address") << "BlackList"
                                             << "EmailAddress" << empty << false;
    QTest::newRow("BlackList memo is long text")
        << "BlackList"
        << "Memo" << QVariant(QString(5000, QLatin1Char('m'))) << true;
    QTest::newRow("Topics empty subject") << "Topics"
                                          << "Subject" << empty << false;
    QTest::newRow("Topics empty memo") << "Topics"
                                       << "Memo" << empty << true;
    QTest::newRow("WaterMarks empty alias") << "WaterMarks"
                                            << "FromAlias" << empty << true;
    QTest::newRow("ToSendEmail empty URI") << "ToSendEmail"
                                           << "URI" << empty << false;
}

void TestCreateDB::engineRefusesBadValues() {
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    // Whoever writes the row, the engine itself keeps the rule.
    QCOMPARE(f.exec(QStringLiteral("INSERT INTO %1 (\"%2\") VALUES (?)").arg(table, field), {value}),
             accepted);
    // Every field accepts Null.
    QVERIFY(f.exec(QStringLiteral("INSERT INTO %1 (\"%2\") VALUES (NULL)").arg(table, field)));
}

void TestCreateDB::lookUpsAndOrdersIgnoreCase() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    for (const auto& [address, memo] :
         {std::pair{"c@x.org", "beta"}, {"B@x.org", "Alpha"}, {"a@x.org", "alpha"}, {"d@x.org", "BETA"}}) {
        QVERIFY(f.exec(QStringLiteral("INSERT INTO WhiteList (EmailAddress, Memo) VALUES (?, ?)"),
                       {QString::fromLatin1(address), QString::fromLatin1(memo)}));
    }
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM WhiteList WHERE EmailAddress = 'b@X.ORG'")),
             QStringList{"B@x.org"});

    // The message cursor lists WhiteList by note, then address, in any letter case.
    auto query = f.store.openTable(QStringLiteral("WhiteList"));
    QVERIFY(query);
    QStringList order;
    while (query->next())
        order << query->value(QStringLiteral("EmailAddress")).toString();
    QCOMPARE(order, QStringList({"a@x.org", "B@x.org", "c@x.org", "d@x.org"}));

    // TimeDate is text: its order is the order of the text, not of the moment.
    for (const char* when : {"9/1/2002 1:00:00 AM", "10/2/2002 1:00:00 AM", "10/1/2002 1:00:00 am"}) {
        QVERIFY(f.exec(
            QStringLiteral("INSERT INTO RejectedEmail (FromAddress, TimeDate, URI) VALUES ('a', ?, 'u')"),
            {QString::fromLatin1(when)}));
    }
    QCOMPARE(f.column(QStringLiteral("SELECT TimeDate FROM RejectedEmail ORDER BY TimeDate")),
             QStringList({"10/1/2002 1:00:00 am", "10/2/2002 1:00:00 AM", "9/1/2002 1:00:00 AM"}));
}

void TestCreateDB::rowsComeInTheOrderAdded() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const auto add = [&](const char* uri) {
        return f.exec(
            QStringLiteral("INSERT INTO ValidEmail (FromAddress, TimeDate, URI) VALUES ('z', 't', ?)"),
            {QString::fromLatin1(uri)});
    };
    QVERIFY(add("c") && add("a") && add("b"));
    QVERIFY(f.exec(QStringLiteral("DELETE FROM ValidEmail WHERE URI = 'b'")));
    QVERIFY(add("d"));
    QStringList uris;
    for (const auto& record : f.store.messageRecords(CreateDB::MessageTable::ValidEmail))
        uris << record.URI;
    QCOMPARE(uris, QStringList({"c", "a", "d"}));
    QCOMPARE(f.store.selectRecord(0)->URI, QStringLiteral("c"));
    QCOMPARE(f.store.selectRecord(3)->URI, QStringLiteral("d"));
    QVERIFY(!f.store.selectRecord(4));
}

void TestCreateDB::topicsIsAddedWhenMissing() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.exec(QStringLiteral("DROP TABLE Topics")));
    CreateDB reopened({f.env.dir, f.env.log, f.env.setup, f.env.clock});
    QVERIFY(reopened.openDatabase());
    QVERIFY(!SenderLists(reopened).isTopicListed(QStringLiteral("anything")));
    QVERIFY(f.exec(QStringLiteral("INSERT INTO Topics (Subject) VALUES ('invoice')")));
    QVERIFY(SenderLists(reopened).isTopicListed(QStringLiteral("Your INVOICE")));
    QVERIFY(f.notices.isEmpty());
}

void TestCreateDB::unusableFileIsSetAsideAndReplaced_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("damaged store") << "damaged";
    QTest::newRow("store cut short") << "cut";
}

// A store with rows and a checkpointed file, as bytes.
static QByteArray filledStoreBytes() {
    StoreFixture source;
    if (!source.store.openDatabase())
        return {};
    for (int i = 0; i < 200; ++i) {
        source.exec(QStringLiteral("INSERT INTO BlackList (EmailAddress, Memo) VALUES (?, ?)"),
                    {QString::number(i), QString(2000, QLatin1Char('m'))});
    }
    source.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return source.env.readFile(QStringLiteral("Postwarden.mdb"));
}

void TestCreateDB::unusableFileIsSetAsideAndReplaced() {
    QFETCH(QString, kind);
    StoreFixture f;
    const QString path = f.store.databasePath();
    if (kind == QLatin1String("text")) {
        f.env.writeFile(QStringLiteral("Postwarden.mdb"),
                        QByteArray("Not a database at all\r\n").repeated(400));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(f.exec(QStringLiteral("CREATE TABLE Accounts (Name TEXT)")));
    } else {
        QByteArray bytes = filledStoreBytes();
        QVERIFY(bytes.size() > 20000);
        if (kind == QLatin1String("damaged")) {
            // Scribble over the pages that hold the tables' layout and rows.
            for (qsizetype i = 100; i < bytes.size(); i += 7)
                bytes[i] = char(0xa5);
        } else {
            bytes.truncate(3000);
        }
        f.env.writeFile(QStringLiteral("Postwarden.mdb"), bytes);
    }
    const QByteArray before = f.env.readFile(QStringLiteral("Postwarden.mdb"));

    QVERIFY(f.store.openDatabase());

    // The old file is kept, byte for byte, under a dated name beside the new store.
    QCOMPARE(f.notices.size(), 1);
    const StoreNotice notice = f.notices.first();
    QCOMPARE(notice.kind, StoreNotice::Kind::SetAside);
    QCOMPARE(notice.databasePath, path);
    QCOMPARE(notice.setAsidePath, path + QStringLiteral(".damaged-") +
                                      f.env.clock.now().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QFile aside(notice.setAsidePath);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), before);
    QVERIFY(f.env.logText().contains("is not a Postwarden database or is damaged; it was renamed to " +
                                     notice.setAsidePath.toUtf8()));

    // The new store works, and the next open tells nothing more.
    QString spoolPath = f.spool(QStringLiteral("m.txt"), "From: a@b.c\r\n");
    QVERIFY(f.filing.fileMessage(CreateDB::MessageTable::ValidEmail, QStringLiteral("a@b.c"), {}, {},
                                 QStringLiteral("t"), QStringLiteral("13"), spoolPath));
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("a@b.c"), {}));
    QVERIFY(f.lists.isWhiteListed(QStringLiteral("a@b.c")));
    QVERIFY(f.store.openDatabase());
    QCOMPARE(f.notices.size(), 1);
}

void TestCreateDB::setAsideTakesItsJournalsAndANameOfItsOwn() {
    StoreFixture f;
    const QString path = f.store.databasePath();
    const auto read = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    // Two damaged stores found within one second (the clock stands still): each is kept under a
    // name of its own, with the journal files that were written for it.
    QStringList asides;
    QList<QByteArray> contents;
    for (int round = 0; round < 2; ++round) {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        const QByteArray main = QByteArray("Not a database, round ").append(char('0' + round)).repeated(400);
        const QByteArray wal = QByteArray("old journal, round ").append(char('0' + round)).repeated(100);
        f.env.writeFile(QStringLiteral("Postwarden.mdb"), main);
        f.env.writeFile(QStringLiteral("Postwarden.mdb-wal"), wal);
        f.env.writeFile(QStringLiteral("Postwarden.mdb-shm"), QByteArray(32768, 's'));
        {
            CreateDB store({f.env.dir, f.env.log, f.env.setup, f.env.clock,
                            [&f](const StoreNotice& n) { f.notices << n; }});
            QVERIFY(store.openDatabase());
            QVERIFY(store.ensureOpen());
            // The new store does not replay the old journal.
            QVERIFY(!read(path + QStringLiteral("-wal")).contains("old journal"));
        }
        QCOMPARE(f.notices.size(), round + 1);
        const QString aside = f.notices.last().setAsidePath;
        QVERIFY2(!asides.contains(aside), qPrintable(aside));
        asides << aside;
        contents << main;
        QCOMPARE(read(aside), main);
        QCOMPARE(read(aside + QStringLiteral("-wal")), wal);
        QVERIFY(QFile::exists(aside + QStringLiteral("-shm")));
    }
    // The second set-aside left the first as it was.
    QCOMPARE(read(asides.first()), contents.first());
}

void TestCreateDB::failingDiskIsNotDamage_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("full disk") << true;
    QTest::newRow("file locked by another program") << false;
}

// Another program holding the whole file: it prints "locked" and keeps the lock until its input
// ends.
static const char* const lockWholeFile = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA locking_mode = EXCLUSIVE")
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.read()
)";

void TestCreateDB::failingDiskIsNotDamage() {
    QFETCH(bool, fullDisk);
    FullDisk disk(2 * 1024 * 1024);
    QVERIFY(disk.isMounted());
    TestEnvironment env;
    const ProgramDirectory dir(disk.path());
    QList<StoreNotice> notices;
    const auto notify = [&notices](const StoreNotice& n) { notices << n; };
    {
        CreateDB store({dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
        SenderLists lists(store);
        QVERIFY(lists.addToWhiteList(QStringLiteral("kept@b.c"), {}));
    }
    const QString path = dir.file(QStringLiteral("Postwarden.mdb"));
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    const QByteArray before = FullDisk::snapshot(disk.path()).value(QStringLiteral("Postwarden.mdb"));
    QVERIFY(!before.isEmpty());

    QProcess locker;
    if (fullDisk) {
        QVERIFY(disk.fill());
    } else {
        locker.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(lockWholeFile), path});
        QSignalSpy locked(&locker, &QProcess::readyReadStandardOutput);
        QVERIFY(locked.wait(10000));
    }

    int usableAgain = 0;
    CreateDB store({dir, env.log, env.setup, env.clock, notify, [&usableAgain] { ++usableAgain; }});
    SenderLists lists(store);
    QVERIFY(!store.openDatabase());
    QCOMPARE(store.lastError(), notices.value(0).reason);
    QVERIFY(!lists.isWhiteListed(QStringLiteral("kept@b.c")));
    // Reported once but logged at every use, never set aside, and the file is as it was.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().kind, StoreNotice::Kind::Unavailable);
    QVERIFY(!notices.first().reason.isEmpty());
    QVERIFY(env.logText().count("cannot be used now; it was left as it is") >= 2);
    QCOMPARE(usableAgain, 0);
    const auto files = FullDisk::snapshot(
        disk.path(), {QStringLiteral("*-wal"), QStringLiteral("*-shm"), QStringLiteral(".filler")});
    QCOMPARE(files.keys(), QStringList{"Postwarden.mdb"});
    QVERIFY(files.value(QStringLiteral("Postwarden.mdb")) == before);
    QVERIFY(env.logText().contains("cannot be used now; it was left as it is"));

    // With room, or the lock gone, the next use opens it with every row.
    if (fullDisk) {
        disk.makeRoom();
    } else {
        locker.closeWriteChannel();
        QSignalSpy finished(&locker, &QProcess::finished);
        QVERIFY(finished.wait(10000));
    }
    QVERIFY(lists.isWhiteListed(QStringLiteral("kept@b.c")));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(usableAgain, 1);
    QVERIFY(store.lastError().isEmpty());
}

void TestCreateDB::deletedFileIsCreatedAgain_data() {
    QTest::addColumn<QString>("use");
    QTest::newRow("a look-up of one list") << "isWhiteListed";
    QTest::newRow("the list check of a message") << "listMatches";
    QTest::newRow("a filing") << "fileMessage";
}

// The file deleted while the program runs, whichever use comes next: a new, empty store is made
// first, and the statements kept for every message run on it.
void TestCreateDB::deletedFileIsCreatedAgain() {
    QFETCH(QString, use);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("a@b.c"), {}));
    // Every kept statement compiled on the first file.
    QVERIFY(f.lists.listMatches(QStringLiteral("a@b.c"), {}, {}).senderTrusted);
    QString first = f.spool(QStringLiteral("first.txt"), "+OK\r\nFrom: a@b.c\r\n\r\nbody\r\n.\r\n");
    QVERIFY(f.filing.fileMessage(MessageTable::PendingEmail, QStringLiteral("a@b.c"), {}, {},
                                 QStringLiteral("now"), QStringLiteral("30"), first,
                                 {QStringLiteral("why")}));

    QVERIFY(QFile::remove(f.store.databasePath()));
    QFile::remove(f.store.databasePath() + QStringLiteral("-wal"));
    QFile::remove(f.store.databasePath() + QStringLiteral("-shm"));
    if (use == QLatin1String("isWhiteListed")) {
        QVERIFY(!f.lists.isWhiteListed(QStringLiteral("a@b.c")));
    } else if (use == QLatin1String("listMatches")) {
        QVERIFY(!f.lists.listMatches(QStringLiteral("a@b.c"), {}, {}).senderTrusted);
    } else {
        QString path = f.spool(QStringLiteral("m.txt"), "+OK\r\nFrom: a@b.c\r\n\r\nbody\r\n.\r\n");
        QVERIFY(f.filing.fileMessage(MessageTable::PendingEmail, QStringLiteral("a@b.c"), {}, {},
                                     QStringLiteral("now"), QStringLiteral("30"), path,
                                     {QStringLiteral("why")}));
        QCOMPARE(f.column(QStringLiteral("SELECT URI FROM PendingEmail")), QStringList{path});
        QCOMPARE(f.column(QStringLiteral("SELECT Filter FROM Reasons WHERE URI = ?"), {path}),
                 QStringList{"why"});
    }
    QVERIFY(QFile::exists(f.store.databasePath()));
    QVERIFY(f.column(QStringLiteral("SELECT URI FROM PendingEmail WHERE URI = ?"), {first}).isEmpty());
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("x@y.z"), {}));
    QVERIFY(f.lists.isWhiteListed(QStringLiteral("x@y.z")));
    QVERIFY(f.lists.listMatches(QStringLiteral("x@y.z"), {}, {}).senderTrusted);
    QVERIFY(!f.lists.isWhiteListed(QStringLiteral("a@b.c")));
    QVERIFY(f.notices.isEmpty());
}

void TestCreateDB::changesAreSeenAcrossConnections() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QSqlDatabase window = f.store.windowDatabase();
    QVERIFY(window.isOpen());

    // The window holds a query open on its connection while the store writes through its own.
    QSqlQuery shown(window);
    QVERIFY(shown.exec(QStringLiteral("SELECT * FROM WhiteList")));
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("first@x.y"), {}));
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM WhiteList")), QStringList{"first@x.y"});
    shown.finish();

    // A row the user types into the grid is used by the next look-up.
    QSqlQuery typed(window);
    QVERIFY(typed.exec(QStringLiteral("INSERT INTO BlackList (EmailAddress) VALUES ('spam.example')")));
    QVERIFY(f.lists.isBlackListed(QStringLiteral("x@spam.example")));
}

namespace {

// A connection of another program on the store's file, which never waits for a lock.
class OtherConnection {
  public:
    explicit OtherConnection(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        db.open();
    }
    ~OtherConnection() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // The number of trusted senders; -1 when the file is locked.
    int trustedCount() {
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(QStringLiteral("SELECT count(*) FROM WhiteList")) || !query.next())
            return -1;
        return query.value(0).toInt();
    }
    bool trust(const QString& address) {
        QSqlQuery query(QSqlDatabase::database(m_name));
        query.prepare(QStringLiteral("INSERT INTO WhiteList (EmailAddress) VALUES (?)"));
        query.addBindValue(address);
        return query.exec();
    }

  private:
    QString m_name = QUuid::createUuid().toString();
};

} // namespace

void TestCreateDB::otherConnectionsShareTheStore() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("a@b.c"), {}));

    // Another program with the file open, and the database window's connection: each sees the
    // other's changes at once, and none of them keeps the others out.
    OtherConnection other(f.store.databasePath());
    QCOMPARE(other.trustedCount(), 1);
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("d@e.f"), {}));
    QCOMPARE(other.trustedCount(), 2);
    QSqlDatabase window = f.store.windowDatabase();
    QSqlQuery shown(window);
    QVERIFY(shown.exec(QStringLiteral("SELECT count(*) FROM WhiteList")) && shown.next());
    QCOMPARE(shown.value(0).toInt(), 2);
    shown.finish();
    QVERIFY(other.trust(QStringLiteral("g@h.i")));
    QVERIFY(f.lists.isWhiteListed(QStringLiteral("g@h.i")));
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("j@k.l"), {}));
    QCOMPARE(other.trustedCount(), 4);
}

void TestCreateDB::tableNamesAreChecked() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.store.openTable(QStringLiteral("ValidEmail")));
    QVERIFY(!f.store.openTable(QStringLiteral("ValidEmail; DROP TABLE WhiteList")));
    QVERIFY(!f.store.openEditTable(QStringLiteral("sqlite_master")));
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'WhiteList'")),
             QStringList{"1"});
}

void TestCreateDB::windowShowsTablesInTheirOrder() {
    StoreFixture f;
    // Opening a table in the window creates a missing file first.
    auto topics = f.store.showTable(QStringLiteral("Topics"));
    QVERIFY(topics);
    QCOMPARE(topics->rowCount(), 0);
    QVERIFY(QFile::exists(f.store.databasePath()));

    for (const auto& [address, memo] :
         {std::pair{"c@x.org", "beta"}, {"B@x.org", "Alpha"}, {"a@x.org", "alpha"}})
        QVERIFY(f.lists.addToWhiteList(QString::fromLatin1(address), QString::fromLatin1(memo)));
    for (const char* when : {"9/1/2002 1:00:00 AM", "10/2/2002 1:00:00 AM", "10/1/2002 1:00:00 AM"}) {
        QVERIFY(f.exec(
            QStringLiteral("INSERT INTO RejectedEmail (FromAddress, TimeDate, URI) VALUES ('a', ?, 'u')"),
            {QString::fromLatin1(when)}));
        QVERIFY(f.exec(
            QStringLiteral("INSERT INTO PendingEmail (FromAddress, TimeDate, URI) VALUES ('a', ?, 'u')"),
            {QString::fromLatin1(when)}));
    }
    const auto columnOf = [](StoreTableModel& model, const char* field) {
        QStringList values;
        const int column = model.fieldIndex(QString::fromLatin1(field));
        for (int row = 0; row < model.rowCount(); ++row)
            values << model.data(model.index(row, column)).toString();
        return values;
    };
    auto white = f.store.showTable(QStringLiteral("WhiteList"));
    QVERIFY(white);
    QCOMPARE(columnOf(*white, "EmailAddress"), QStringList({"a@x.org", "B@x.org", "c@x.org"}));
    auto rejected = f.store.showTable(QStringLiteral("RejectedEmail"));
    QVERIFY(rejected);
    QCOMPARE(columnOf(*rejected, "TimeDate"),
             QStringList({"10/1/2002 1:00:00 AM", "10/2/2002 1:00:00 AM", "9/1/2002 1:00:00 AM"}));
    auto pending = f.store.showTable(QStringLiteral("PendingEmail"));
    QVERIFY(pending);
    QCOMPARE(columnOf(*pending, "TimeDate"),
             QStringList({"9/1/2002 1:00:00 AM", "10/2/2002 1:00:00 AM", "10/1/2002 1:00:00 AM"}));
    QVERIFY(!f.store.showTable(QStringLiteral("Nothing")));
}

void TestCreateDB::gridEditsAreHeldToTheRules() {
    StoreFixture f;
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
    auto model = f.store.showTable(QStringLiteral("WhiteList"));
    QVERIFY(model);
    const QModelIndex address = model->index(0, model->fieldIndex(QStringLiteral("EmailAddress")));
    QVERIFY(!model->setData(address, QStringLiteral("")));
    QVERIFY(!model->setData(address, QString(256, QLatin1Char('a'))));
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM WhiteList")), QStringList{"ann@example.org"});
    model->revertAll();
    // An accepted edit is used by the very next look-up.
    QVERIFY(model->setData(address, QStringLiteral("bob@example.org")));
    QVERIFY(f.lists.isWhiteListed(QStringLiteral("BOB@example.org")));
    QVERIFY(!f.lists.isWhiteListed(QStringLiteral("ann@example.org")));
}

QTEST_GUILESS_MAIN(TestCreateDB)
#include "tst_createdb.moc"
