// Filing through a power cut, on a file system that keeps only what was synced: the store's
// journal loses every write since its last sync, while the spool files, already synced when
// they were spooled, and the renames that file them are on disk.
#include "support/PowerCutVfs.h"
#include "support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;
using Table = CreateDB::MessageTable;
using Step = MailFiling::FilingStep;

namespace {

QByteArray messageFor(const QString& name) {
    return "+OK 120 octets\r\nFrom: " + name.toLatin1() + " <" + name.toLatin1() +
           "@example.org>\r\nSubject: Message " + name.toLatin1() +
           "\r\nDate: Sun, 20 Oct 2002\r\n\r\nbody of " + name.toLatin1() + "\r\n.\r\n";
}

// The spool files as the chain files them: their headers read, judged good, one group.
std::vector<MailFiling::Filing> filingsOf(StoreFixture& f, const QStringList& paths) {
    std::vector<MailFiling::Filing> filings;
    for (const QString& path : paths) {
        f.headers.readHeaders(path, f.env.clock, f.env.log);
        MailFiling::Filing& filing = filings.emplace_back();
        filing.target = Table::ValidEmail;
        filing.fromAddress = f.headers.FromAddress;
        filing.fromAlias = f.headers.FromAlias;
        filing.topic = f.headers.Topic;
        filing.timeDate = f.headers.TimeDate;
        filing.size = f.headers.Size;
        filing.path = path;
    }
    return filings;
}

QStringList spoolFiles(const StoreFixture& f) {
    const QDir spool(f.env.dir.spoolFolder());
    QStringList paths;
    for (const QString& name : spool.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        paths << spool.filePath(name);
    return paths;
}

} // namespace

class TestPowerCut : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void filedMailSurvivesAPowerCut_data();
    void filedMailSurvivesAPowerCut();
};

void TestPowerCut::filedMailSurvivesAPowerCut_data() {
    QTest::addColumn<int>("movesBeforeCut");
    QTest::newRow("before any file moves") << 0;
    QTest::newRow("after the first file moved") << 1;
    QTest::newRow("after every file moved") << -1;
}

// Each message the upstream server no longer holds is in the spool folder or filed, whatever
// the moment of the cut: a message whose file reached its stored path has its record.
void TestPowerCut::filedMailSurvivesAPowerCut() {
    QFETCH(int, movesBeforeCut);
    StoreFixture f;
    {
        // The store as an earlier run left it: made, closed, and on disk.
        CreateDB earlier({f.env.dir, f.env.log, f.env.setup, f.env.clock});
        QVERIFY(earlier.openDatabase());
    }
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (const QString& name : names)
        f.spool(name + QStringLiteral(".txt"), messageFor(name));

    {
        PowerCutVfs power;
        QVERIFY(power.isRegistered());
        CreateDB store({f.env.dir, f.env.log, f.env.setup, f.env.clock});
        MailFiling filing(store, f.env.dir, f.env.setup);
        int moves = 0;
        // The power goes before that move; nothing more happens on the disk.
        filing.setFilingProbe([&](Step at) {
            if (at == Step::MoveFile && moves++ == movesBeforeCut)
                power.cut();
            return !power.isCut();
        });
        QVERIFY(store.openDatabase());
        std::vector<MailFiling::Filing> filings = filingsOf(f, spoolFiles(f));
        filing.fileMessages(filings);
        QVERIFY(filings[0].filed == (movesBeforeCut != 0));
        power.cut();
        QVERIFY(power.openedFiles().contains(store.databasePath()));
        // The store closes here, its writes refused, before the real file system is back.
    }

    // The next start: the store opens on what the cut left, the spool files left are filed,
    // then the purge.
    QVERIFY(f.store.openDatabase());
    std::vector<MailFiling::Filing> leftovers = filingsOf(f, spoolFiles(f));
    if (!leftovers.empty())
        f.filing.fileMessages(leftovers);
    for (const auto& leftover : leftovers)
        QVERIFY2(leftover.filed, qPrintable(leftover.path + QStringLiteral(": ") + leftover.failure));
    f.filing.purgeDeleted();

    QVERIFY(spoolFiles(f).isEmpty());
    QList<CreateDB::MessageRecord> records;
    for (const Table table : {Table::ValidEmail, Table::RejectedEmail, Table::PendingEmail})
        records += f.store.messageRecords(table);
    for (const QString& name : names) {
        const QString stored = f.env.path(name + QStringLiteral(".txt"));
        QVERIFY2(QFile::exists(stored), qPrintable(stored + QStringLiteral(" is gone")));
        const auto count = std::count_if(records.begin(), records.end(),
                                         [&](const CreateDB::MessageRecord& r) { return r.URI == stored; });
        QVERIFY2(
            count == 1,
            qPrintable(QStringLiteral("%1 is at its stored path with %2 records").arg(stored).arg(count)));
        QCOMPARE(f.env.readFile(name + QStringLiteral(".txt")), messageFor(name));
    }
    QCOMPARE(records.size(), names.size());
}

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
