// The compiled statements the mail store runs for every message, on SQLite's own interface.

#include "store/SqliteStatement.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

using namespace postwarden;

class TestSqliteStatement final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QSqlDatabase m_db;

    sqlite3* handle() const {
        const QVariant h = m_db.driver()->handle();
        return *static_cast<sqlite3* const*>(h.constData());
    }

  private Q_SLOTS:
    void init() {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("statement"));
        m_db.setDatabaseName(m_dir.filePath(QStringLiteral("store.db")));
        QVERIFY(m_db.open());
        QSqlQuery(m_db).exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        QVERIFY(QSqlQuery(m_db).exec(QStringLiteral("CREATE TABLE t (Text, Flag INTEGER)")));
    }
    void cleanup() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("statement"));
        QFile::remove(m_dir.filePath(QStringLiteral("store.db")));
    }

    // Every kind of value the store binds is stored as that kind; text from a null QString is
    // empty text, never NULL (the store keeps empty text as empty text).
    void valuesKeepTheirKind_data() {
        QTest::addColumn<QVariant>("given"); // a QString, a qint64, a double, or nothing for NULL
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("read");
        QTest::newRow("text") << QVariant(QStringLiteral("Meeting notes")) << "text"
                              << "Meeting notes";
        QTest::newRow("accented text") << QVariant(QStringLiteral("Réunion à 10 h — ☕")) << "text"
                                       << "Réunion à 10 h — ☕";
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << "text"
                                    << "";
        QTest::newRow("null text") << QVariant(QString()) << "text"
                                   << "";
        QTest::newRow("null") << QVariant() << "null"
                              << "";
        QTest::newRow("whole number") << QVariant(qint64(1) << 40) << "integer"
                                      << "1099511627776";
        QTest::newRow("size") << QVariant(3522.0) << "real"
                              << "3522.0";
    }
    void valuesKeepTheirKind() {
        QFETCH(QVariant, given);
        QFETCH(QString, kind);
        QFETCH(QString, read);
        SqliteStatement::Value value;
        if (given.typeId() == QMetaType::QString)
            value = given.toString();
        else if (given.typeId() == QMetaType::LongLong)
            value = given.toLongLong();
        else if (given.typeId() == QMetaType::Double)
            value = given.toDouble();
        SqliteStatement insert(handle(), QStringLiteral("INSERT INTO t (Text) VALUES (?)"));
        QVERIFY(insert.isValid());
        QVERIFY(insert.run({value}));
        QVERIFY(!insert.hasRow());
        const qint64 row = insert.lastInsertRowId();
        insert.finish();

        QSqlQuery check(m_db);
        QVERIFY(
            check.exec(
                QStringLiteral("SELECT typeof(Text), CAST(Text AS TEXT) FROM t WHERE rowid = %1").arg(row)) &&
            check.next());
        QCOMPARE(check.value(0).toString(), kind);
        QCOMPARE(check.value(1).toString(), read);
    }

    // A compiled statement runs again and again with new values, and reads the first row.
    void runsAgainWithNewValues() {
        QVERIFY(QSqlQuery(m_db).exec(QStringLiteral("INSERT INTO t (Text) VALUES ('a@b.c'), ('x@y.z')")));
        SqliteStatement listed(handle(), QStringLiteral("SELECT EXISTS (SELECT 1 FROM t WHERE Text = ?), 7"));
        for (const auto& [address, expected] : {std::pair{"a@b.c", 1}, {"nobody@else", 0}, {"x@y.z", 1}}) {
            QVERIFY(listed.run({QString::fromLatin1(address)}));
            QVERIFY(listed.hasRow());
            QCOMPARE(listed.integer(0), qint64(expected));
            QCOMPARE(listed.integer(1), qint64(7));
            listed.finish();
        }
    }

    void refusalsAreExplained() {
        SqliteStatement broken(handle(), QStringLiteral("SELECT FROM nowhere"));
        QVERIFY(!broken.isValid());
        QVERIFY(!broken.run({}));
        QVERIFY(!broken.error().isEmpty());

        SqliteStatement insert(handle(), QStringLiteral("INSERT INTO t (Text, Flag) VALUES (?, ?)"));
        QVERIFY(!insert.run({QStringLiteral("only one")}));
        QCOMPARE(insert.error(), QStringLiteral("The statement takes 2 values; 1 were given."));

        SqliteStatement strict(handle(), QStringLiteral("INSERT INTO t (Text) VALUES (?)"));
        QVERIFY(QSqlQuery(m_db).exec(QStringLiteral("CREATE TRIGGER no_spam BEFORE INSERT ON t WHEN NEW.Text "
                                                    "= 'spam' BEGIN SELECT RAISE(ABORT, 'no spam'); END")));
        QVERIFY(!strict.run({QStringLiteral("spam")}));
        QVERIFY2(strict.error().contains(QStringLiteral("no spam")), qPrintable(strict.error()));
        strict.finish();
        QVERIFY(strict.run({QStringLiteral("ham")}));
    }

    // A finished run leaves no read open: another connection can write and the journal can be
    // folded back into the file.
    void finishedRunsHoldNothing() {
        SqliteStatement count(handle(), QStringLiteral("SELECT count(*) FROM t"));
        QVERIFY(count.run({}));
        count.finish();
        {
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(m_dir.filePath(QStringLiteral("store.db")));
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            QVERIFY(other.open());
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("INSERT INTO t (Text) VALUES ('later')")));
            QSqlQuery checkpoint(other);
            QVERIFY(checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && checkpoint.next());
            QCOMPARE(checkpoint.value(0).toInt(), 0); // not blocked by a reader
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QVERIFY(count.run({}));
        QCOMPARE(count.integer(0), qint64(1));
        count.finish();
    }
};

QTEST_GUILESS_MAIN(TestSqliteStatement)
#include "tst_sqlitestatement.moc"
