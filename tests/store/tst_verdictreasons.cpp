// The reasons of the verdicts in their own table: kept with the record when a message is filed,
// and kept or dropped with the record whatever changes it: the database window's connection,
// the purge, a filing that fails half way. The message tables keep their own fields.

#include "store/VerdictReasons.h"
#include "support/StoreFixture.h"

#include <QFile>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;
using Table = CreateDB::MessageTable;
using Step = MailFiling::FilingStep;

namespace {

const QByteArray message = "+OK 60 octets\r\nFrom: ann@example.org\r\nSubject: Hello\r\n\r\nbody\r\n.\r\n";

VerdictReason reasonNamed(const QString& filter) {
    return {filter, {QStringLiteral("phrase \"cheap pills\" (single.txt) scores 11")}, {}};
}

// A store holding two pending messages, A and B, each filed with a reason.
struct Fixture : StoreFixture {
    Fixture() {
        store.openDatabase();
        a = fileOne(QStringLiteral("a.txt"), Table::PendingEmail, reasonNamed(QStringLiteral("A")));
        b = fileOne(QStringLiteral("b.txt"), Table::PendingEmail, reasonNamed(QStringLiteral("B")));
    }
    QString fileOne(const QString& name, Table table, const VerdictReason& reason) {
        QString path = spool(name, message);
        if (!filing.fileMessage(table, QStringLiteral("ann@example.org"), {}, QStringLiteral("Hello"),
                                QStringLiteral("2024"), QStringLiteral("60"), path, reason))
            return {};
        return path;
    }
    // The filter of the reason kept under a URI; empty when none is.
    QString filterOf(const QString& uri) {
        const auto reason = reasons.reasonFor(uri);
        return reason ? reason->filter : QString();
    }
    // Runs statements on the test's own connection, as the database window's would, in one
    // transaction; each "?" is A's URI.
    bool execAll(const QStringList& statements) {
        QSqlDatabase db = raw();
        db.transaction();
        for (const QString& statement : statements) {
            QVariantList values;
            for (qsizetype i = 0; i < statement.count(QLatin1Char('?')); ++i)
                values << a;
            if (!exec(statement, values)) {
                db.rollback();
                return false;
            }
        }
        return db.commit();
    }

    VerdictReasons reasons{store};
    QString a;
    QString b;
};

} // namespace

class TestVerdictReasons : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // What is filed comes back as it was; text from a message is bound, never read as SQL; a
    // line break inside a finding cannot split it in two. The message tables keep their fields.
    void keptAsFiled() {
        Fixture f;
        QVERIFY(!f.a.isEmpty() && !f.b.isEmpty());
        const VerdictReason hostile{QStringLiteral("Rejected because of RBL."),
                                    {QStringLiteral("x'); DROP TABLE Reasons; --"),
                                     QStringLiteral("two\r\nlines"), QStringLiteral("\"quoted\" %1 ?")},
                                    QStringLiteral("0.99: viagra, pills | meeting")};
        const QString c = f.fileOne(QStringLiteral("c.txt"), Table::RejectedEmail, hostile);
        QVERIFY(!c.isEmpty());
        VerdictReason expected = hostile;
        expected.findings[1] = QStringLiteral("two  lines");
        QCOMPARE(f.reasons.reasonFor(c), std::optional(expected));
        QCOMPARE(f.reasons.reasonFor(f.a), std::optional(reasonNamed(QStringLiteral("A"))));
        QVERIFY(hostile.text().contains(QStringLiteral("0.99: viagra, pills | meeting")));

        // Nothing to say, nothing kept.
        const QString d = f.fileOne(QStringLiteral("d.txt"), Table::PendingEmail, {});
        QVERIFY(!d.isEmpty());
        QVERIFY(!f.reasons.reasonFor(d));
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM Reasons")), QStringList{"3"});

        const QStringList fields = {"FromAddress", "FromAlias", "Topic", "TimeDate", "Size", "URI", "Delete"};
        for (const char* table : {"ValidEmail", "RejectedEmail", "PendingEmail"})
            QCOMPARE(f.column(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"),
                              {QLatin1String(table)}),
                     fields);
    }

    void changesByAnotherConnection_data() {
        QTest::addColumn<QStringList>("statements"); // "?" is A's URI
        QTest::addColumn<QString>("keptUnder");      // where A's reason is afterwards: "A", "X", or ""
        QTest::addColumn<bool>("keepsB");
        QTest::addColumn<int>("pending"); // records left in PendingEmail: every edit stands

        QTest::newRow("validated: the new row first, then the old goes")
            << QStringList{"INSERT INTO ValidEmail SELECT * FROM PendingEmail WHERE URI = ?",
                           "DELETE FROM PendingEmail WHERE URI = ?"}
            << "A" << true << 1;
        QTest::newRow("rejected: moved to another table")
            << QStringList{"INSERT INTO RejectedEmail SELECT * FROM PendingEmail WHERE URI = ?",
                           "DELETE FROM PendingEmail WHERE URI = ?"}
            << "A" << true << 1;
        QTest::newRow("deleted") << QStringList{"DELETE FROM PendingEmail WHERE URI = ?"} << "" << true << 1;
        QTest::newRow("deleted, then the same file filed again")
            << QStringList{"DELETE FROM PendingEmail WHERE URI = ?",
                           "INSERT INTO ValidEmail (FromAddress, TimeDate, URI) VALUES ('x', 'y', ?)"}
            << "" << true << 1;
        QTest::newRow("all deleted") << QStringList{"DELETE FROM PendingEmail"} << "" << false << 0;
        QTest::newRow("URI edited")
            << QStringList{"UPDATE PendingEmail SET URI = '/elsewhere/x.txt' WHERE URI = ?"} << "X" << true
            << 2;
        QTest::newRow("URI emptied: the edit stands")
            << QStringList{"UPDATE PendingEmail SET URI = NULL WHERE URI = ?"} << "" << true << 2;
        QTest::newRow("other fields edited")
            << QStringList{"UPDATE PendingEmail SET Topic = 'Changed', \"Delete\" = 1 WHERE URI = ?"} << "A"
            << true << 2;
    }

    void changesByAnotherConnection() {
        QFETCH(QStringList, statements);
        QFETCH(QString, keptUnder);
        QFETCH(bool, keepsB);
        QFETCH(int, pending);
        Fixture f;
        QVERIFY(!f.a.isEmpty() && !f.b.isEmpty());
        QVERIFY(f.execAll(statements));
        const QString elsewhere = QStringLiteral("/elsewhere/x.txt");
        QCOMPARE(f.filterOf(f.a), keptUnder == QLatin1String("A") ? QStringLiteral("A") : QString());
        QCOMPARE(f.filterOf(elsewhere), keptUnder == QLatin1String("X") ? QStringLiteral("A") : QString());
        QCOMPARE(f.filterOf(f.b), keepsB ? QStringLiteral("B") : QString());
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM PendingEmail")),
                 QStringList{QString::number(pending)});
    }

    // The purge removes a record marked deleted, or one whose file went, and its reason with it.
    void purgeDropsTheReasonWithTheRecord() {
        Fixture f;
        const QString c = f.fileOne(QStringLiteral("c.txt"), Table::RejectedEmail, reasonNamed("C"));
        QVERIFY(!f.a.isEmpty() && !f.b.isEmpty() && !c.isEmpty());
        QVERIFY(f.exec(QStringLiteral("UPDATE PendingEmail SET \"Delete\" = 1 WHERE URI = ?"), {f.a}));
        QVERIFY(QFile::remove(c));
        f.filing.purgeDeleted();
        QCOMPARE(f.column(QStringLiteral("SELECT URI FROM Reasons")), QStringList{f.b});
    }

    // A filing that fails after its record was stored leaves no reason behind once the record
    // is gone, whether the filing removed it or the next purge did; filed again, the message
    // has its reason.
    void failedFilingLeavesNoReason_data() {
        QTest::addColumn<bool>("recordRemoved");
        QTest::newRow("the filing removes its record") << true;
        QTest::newRow("the purge removes the record") << false;
    }

    void failedFilingLeavesNoReason() {
        QFETCH(bool, recordRemoved);
        StoreFixture f;
        QVERIFY(f.store.openDatabase());
        VerdictReasons reasons(f.store);
        f.filing.setFilingProbe([&](Step step) {
            return step != Step::MoveFile && (recordRemoved || step != Step::RemoveRecord);
        });
        const QString spooled = f.spool(QStringLiteral("m.txt"), message);
        QString path = spooled;
        QVERIFY(!f.filing.fileMessage(Table::RejectedEmail, QStringLiteral("ann@example.org"), {}, {},
                                      QStringLiteral("2024"), QStringLiteral("60"), path,
                                      reasonNamed("WORDS")));
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM Reasons")),
                 QStringList{recordRemoved ? "0" : "1"});
        f.filing.purgeDeleted();
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM Reasons")), QStringList{"0"});

        f.filing.setFilingProbe({});
        QVERIFY(f.filing.fileMessage(Table::RejectedEmail, QStringLiteral("ann@example.org"), {}, {},
                                     QStringLiteral("2024"), QStringLiteral("60"), path,
                                     reasonNamed("WORDS")));
        QCOMPARE(f.column(QStringLiteral("SELECT Filter FROM Reasons WHERE URI = ?"), {path}),
                 QStringList{"WORDS"});
    }

    // A reason the engine refuses, after its row and another table's were written, is undone
    // alone: the message is filed under its record, counted, and the log says why it has no
    // reason; nothing the refused reason wrote is left.
    void refusedReasonIsUndoneAlone() {
        StoreFixture f;
        QVERIFY(f.store.openDatabase());
        QVERIFY(f.exec(QStringLiteral("CREATE TRIGGER refuse_reasons AFTER INSERT ON Reasons BEGIN "
                                      "INSERT INTO WhiteList (EmailAddress) VALUES ('left@behind'); "
                                      "SELECT RAISE(ABORT, 'no reasons today'); END")));
        const QString spooled = f.spool(QStringLiteral("m.txt"), message);
        QString path = spooled;
        QVERIFY(f.filing.fileMessage(Table::RejectedEmail, QStringLiteral("ann@example.org"), {}, {},
                                     QStringLiteral("2024"), QStringLiteral("60"), path,
                                     reasonNamed("WORDS")));
        QVERIFY(!QFile::exists(spooled));
        QCOMPARE(f.column(QStringLiteral("SELECT URI FROM RejectedEmail")), QStringList{path});
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM Reasons")), QStringList{"0"});
        QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM WhiteList")), QStringList{"0"});
        QCOMPARE(f.env.setup.stats.totalSpam, 1.0);
        const QByteArray log = f.env.logText();
        QVERIFY2(log.contains("no reasons today"), log.constData());
        QVERIFY2(log.contains("The reason for filing " + spooled.toLatin1() +
                              " in RejectedEmail could not be kept.\r\nThe message is filed without it."),
                 log.constData());
        QVERIFY(!log.contains("Could not file"));
    }

    // A store made before reasons were kept gets the table and its rules when it opens; its
    // records have no reason, and a record of it deleted still goes.
    void storeMadeBeforeReasons() {
        {
            Fixture f;
            QVERIFY(!f.a.isEmpty());
            for (const QString& name : f.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                               "'trigger'")))
                QVERIFY(f.exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(name)));
            QVERIFY(f.exec(QStringLiteral("DROP TABLE Reasons")));
            QVERIFY(f.store.openDatabase());
            QVERIFY(!f.reasons.reasonFor(f.a));
            const QString c = f.fileOne(QStringLiteral("c.txt"), Table::PendingEmail, reasonNamed("C"));
            QCOMPARE(f.filterOf(c), QStringLiteral("C"));
            QVERIFY(f.exec(QStringLiteral("DELETE FROM PendingEmail WHERE URI = ?"), {c}));
            QVERIFY(!f.reasons.reasonFor(c));
            QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM PendingEmail")), QStringList{"2"});
        }
    }
};

QTEST_GUILESS_MAIN(TestVerdictReasons)
#include "tst_verdictreasons.moc"
