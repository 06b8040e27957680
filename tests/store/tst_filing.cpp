#include "store/VerdictReasons.h"
#include "support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;
using Table = CreateDB::MessageTable;
using Step = MailFiling::FilingStep;

namespace {

const QByteArray message =
    "+OK 120 octets\r\nFrom: Ann <ann@example.org>\r\nSubject: Hello\r\nDate: Sun, 20 Oct 2002\r\n"
    "\r\nbody\r\n..stuffed\r\n.\r\n";

// Reads the spool file's headers, then files it, as the filter chain does.
bool file(StoreFixture& f, Table table, QString& path) {
    f.headers.readHeaders(path, f.env.clock, f.env.log);
    return f.filing.fileMessage(table, f.headers.FromAddress, f.headers.FromAlias, f.headers.Topic,
                                f.headers.TimeDate, f.headers.Size, path);
}

void copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& info :
         source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.isDir())
            copyFolder(info.filePath(), to + QLatin1Char('/') + info.fileName());
        else
            QFile::copy(info.filePath(), to + QLatin1Char('/') + info.fileName());
    }
}

} // namespace

class TestFiling : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void filingMovesTheSpoolFileAndCounts_data();
    void filingMovesTheSpoolFileAndCounts();
    void collisionTakesAFreeName();
    void failedStepKeepsTheMessageSpooled_data();
    void failedStepKeepsTheMessageSpooled();
    void crashAtAnyStepLosesNothing_data();
    void crashAtAnyStepLosesNothing();
    void cutShortAfterItsRecordIsFiledOnce_data();
    void cutShortAfterItsRecordIsFiledOnce();
    void groupIsFiledInOrder_data();
    void groupIsFiledInOrder();
    void groupTakesFreeNamesOfItsOwn();
    void groupTheEngineUndoesStaysSpooled();
    void groupCutShortAfterItsCommitIsFiledOnce();
    void refusedRecordKeepsTheMessageSpooled();
    void overlongHeaderValuesAreCut();
    void onlySpoolFilesAreFiled();
    void storedPathsOfSpoolPaths_data();
    void storedPathsOfSpoolPaths();
    void programDirectoryNamedIncoming();
    void purge_data();
    void purge();
    void purgeGoesOnPastAFileItCannotDelete();
    void laterPurgesLookOnlyAtWhatChanged();
    void markedRecordsStayUntilThePurge();
};

void TestFiling::filingMovesTheSpoolFileAndCounts_data() {
    QTest::addColumn<int>("table");
    QTest::addColumn<double>("good");
    QTest::addColumn<double>("spam");
    QTest::newRow("ValidEmail") << int(Table::ValidEmail) << 1.0 << 0.0;
    QTest::newRow("RejectedEmail") << int(Table::RejectedEmail) << 0.0 << 1.0;
    QTest::newRow("PendingEmail") << int(Table::PendingEmail) << 0.0 << 0.0;
}

void TestFiling::filingMovesTheSpoolFileAndCounts() {
    QFETCH(int, table);
    QFETCH(double, good);
    QFETCH(double, spam);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const QString spoolPath = f.spool(QStringLiteral("20021020-54245.txt"), message);
    QString path = spoolPath;
    QVERIFY(file(f, Table(table), path));

    const QString stored = f.env.path(QStringLiteral("20021020-54245.txt"));
    QCOMPARE(path, stored);
    QVERIFY(!QFile::exists(spoolPath));
    QCOMPARE(f.env.readFile(QStringLiteral("20021020-54245.txt")), message);

    const auto records = f.store.messageRecords(Table(table));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].URI, stored);
    QCOMPARE(records[0].FromAddress, QStringLiteral("ann@example.org"));
    QCOMPARE(records[0].FromAlias, QStringLiteral("Ann"));
    QCOMPARE(records[0].Topic, QStringLiteral("Hello"));
    QCOMPARE(records[0].TimeDate, f.env.clock.generalDateTime());
    // Every byte counts: the status line and the final "." line too.
    QCOMPARE(records[0].Size, double(message.size()));
    QVERIFY(!records[0].Delete);
    QCOMPARE(
        f.column(QStringLiteral("SELECT typeof(\"Delete\") FROM %1").arg(CreateDB::tableName(Table(table)))),
        QStringList{"null"});

    QCOMPARE(f.env.setup.stats.totalGood, good);
    QCOMPARE(f.env.setup.stats.totalSpam, spam);
    QCOMPARE(f.env.setup.stats.totalGoodBytes, good * message.size());
    QCOMPARE(f.env.setup.stats.totalSpamBytes, spam * message.size());
}

void TestFiling::collisionTakesAFreeName() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    f.env.writeFile(QStringLiteral("m.txt"), "older message");
    f.env.writeFile(QStringLiteral("m_1.txt"), "another older message");
    QString path = f.spool(QStringLiteral("m.txt"), message);
    QVERIFY(file(f, Table::ValidEmail, path));

    QCOMPARE(path, f.env.path(QStringLiteral("m_2.txt")));
    QCOMPARE(f.env.readFile(QStringLiteral("m.txt")), QByteArray("older message"));
    QCOMPARE(f.env.readFile(QStringLiteral("m_1.txt")), QByteArray("another older message"));
    QCOMPARE(f.env.readFile(QStringLiteral("m_2.txt")), message);
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).value(0).URI, path);
}

void TestFiling::failedStepKeepsTheMessageSpooled_data() {
    QTest::addColumn<int>("failing");
    QTest::newRow("opening the store") << int(Step::OpenDatabase);
    QTest::newRow("storing the record") << int(Step::StoreRecord);
    QTest::newRow("moving the file") << int(Step::MoveFile);
    QTest::newRow("moving the file and removing its record") << (int(Step::MoveFile) | 0x100); // both fail
}

void TestFiling::failedStepKeepsTheMessageSpooled() {
    QFETCH(int, failing);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const bool alsoRemove = failing & 0x100;
    const Step step = Step(failing & 0xff);
    f.filing.setFilingProbe([&](Step at) { return at != step && !(alsoRemove && at == Step::RemoveRecord); });

    const QString spoolPath = f.spool(QStringLiteral("m.txt"), message);
    QString path = spoolPath;
    QVERIFY(!file(f, Table::ValidEmail, path));
    QCOMPARE(path, spoolPath);
    QCOMPARE(f.env.readFile(QStringLiteral("incoming/m.txt")), message);
    QVERIFY(!QFile::exists(f.env.path(QStringLiteral("m.txt"))));
    QCOMPARE(f.env.setup.stats.totalGood, 0.0);
    QVERIFY(f.env.logText().contains("Could not file " + spoolPath.toLatin1()));

    // A record whose file never arrived goes at the purge; the next start files the message.
    f.filing.purgeDeleted();
    QVERIFY(f.store.messageRecords(Table::ValidEmail).isEmpty());
    f.filing.setFilingProbe({});
    QVERIFY(file(f, Table::ValidEmail, path));
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 1);
    QCOMPARE(f.env.readFile(QStringLiteral("m.txt")), message);
}

void TestFiling::crashAtAnyStepLosesNothing_data() {
    QTest::addColumn<int>("crashBefore");
    QTest::newRow("before opening the store") << int(Step::OpenDatabase);
    QTest::newRow("before storing the record") << int(Step::StoreRecord);
    QTest::newRow("before moving the file") << int(Step::MoveFile);
    QTest::newRow("after filing") << -1;
}

void TestFiling::crashAtAnyStepLosesNothing() {
    QFETCH(int, crashBefore);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QTemporaryDir image;
    // What a crash at that moment leaves on disk: the database with its journal, and the files.
    const auto snapshot = [&] { copyFolder(f.env.dir.path(), image.path()); };
    f.filing.setFilingProbe([&](Step at) {
        if (int(at) == crashBefore)
            snapshot();
        return true;
    });
    QString path = f.spool(QStringLiteral("m.txt"), message);
    QVERIFY(file(f, Table::ValidEmail, path));
    if (crashBefore < 0)
        snapshot();

    // The next start, on what the crash left: leftover spool files are filed, then the purge.
    StoreFixture next;
    copyFolder(image.path(), next.env.dir.path());
    QVERIFY(next.store.openDatabase());
    const QDir spool(next.env.dir.spoolFolder());
    for (const QString& name : spool.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        QString leftover = spool.filePath(name);
        QVERIFY(file(next, Table::ValidEmail, leftover));
    }
    next.filing.purgeDeleted();

    const auto records = next.store.messageRecords(Table::ValidEmail);
    QVERIFY(!records.isEmpty());
    QVERIFY(records.size() <= 2); // at worst filed twice
    for (const auto& record : records) {
        QFile stored(record.URI);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), message);
    }
}

void TestFiling::cutShortAfterItsRecordIsFiledOnce_data() {
    QTest::addColumn<int>("judgedAgain");
    QTest::newRow("judged the same") << int(Table::ValidEmail);
    QTest::newRow("judged otherwise") << int(Table::PendingEmail);
}

// The program stops after a record and its reason are committed but before the file moves:
// the next filing of the spool file finishes that filing, under the record as it was, and
// stores no second record, reason or count.
void TestFiling::cutShortAfterItsRecordIsFiledOnce() {
    QFETCH(int, judgedAgain);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    VerdictReason reason;
    reason.filter = QStringLiteral("Accepted because of trust.");
    const QString spoolPath = f.spool(QStringLiteral("m.txt"), message);
    QString path = spoolPath;
    f.headers.readHeaders(path, f.env.clock, f.env.log);
    const auto fileAs = [&](Table table) {
        return f.filing.fileMessage(table, f.headers.FromAddress, f.headers.FromAlias, f.headers.Topic,
                                    f.headers.TimeDate, f.headers.Size, path, reason);
    };
    f.filing.setFilingProbe([](Step at) { return at != Step::MoveFile && at != Step::RemoveRecord; });
    QVERIFY(!fileAs(Table::ValidEmail));
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 1);

    f.filing.setFilingProbe({});
    QVERIFY(fileAs(Table(judgedAgain)));
    const auto records = f.store.messageRecords(Table::ValidEmail);
    QCOMPARE(records.size(), 1);
    QVERIFY(f.store.messageRecords(Table::PendingEmail).isEmpty());
    QCOMPARE(records.value(0).URI, f.env.path(QStringLiteral("m.txt")));
    QCOMPARE(path, records.value(0).URI);
    QCOMPARE(f.env.readFile(QStringLiteral("m.txt")), message);
    QVERIFY(!QFile::exists(spoolPath));
    QCOMPARE(f.env.setup.stats.totalGood, 1.0);
    QCOMPARE(VerdictReasons(f.store).reasonFor(path).value_or(VerdictReason{}).filter, reason.filter);
    QSqlQuery reasons(f.raw());
    QVERIFY(reasons.exec(QStringLiteral("SELECT COUNT(*) FROM Reasons")) && reasons.next());
    QCOMPARE(reasons.value(0).toInt(), 1);
}

namespace {

// A group of spool files as the queue files them: one MailFiling::Filing each.
std::vector<MailFiling::Filing> group(StoreFixture& f, const QStringList& names) {
    std::vector<MailFiling::Filing> filings;
    for (const QString& name : names) {
        MailFiling::Filing& filing = filings.emplace_back();
        filing.target = Table::ValidEmail;
        filing.fromAddress = name + QStringLiteral("@example.org");
        filing.topic = name;
        filing.timeDate = QStringLiteral("10/20/2002 10:00:00 AM");
        filing.size = QStringLiteral("120");
        filing.path = f.spool(name + QStringLiteral(".txt"), message + name.toLatin1());
    }
    return filings;
}

} // namespace

void TestFiling::groupIsFiledInOrder_data() {
    QTest::addColumn<QString>("failing");
    // What goes wrong for the second message of three.
    QTest::newRow("nothing") << QString();
    QTest::newRow("its record is refused") << QStringLiteral("record");
    QTest::newRow("its file cannot move") << QStringLiteral("move");
}

// A group is one commit, and each of its messages fares as it would alone: one the store
// refuses, or whose file cannot move, stays in the spool folder without a record, and the others
// are filed, in their order.
void TestFiling::groupIsFiledInOrder() {
    QFETCH(QString, failing);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    std::vector<MailFiling::Filing> filings =
        group(f, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    if (failing == QLatin1String("record"))
        filings[1].timeDate.clear(); // the engine refuses an empty date
    int moves = 0;
    f.filing.setFilingProbe(
        [&](Step at) { return !(failing == QLatin1String("move") && at == Step::MoveFile && ++moves == 2); });
    f.filing.fileMessages(filings);

    const QStringList filed = failing.isEmpty() ? QStringList{"a", "b", "c"} : QStringList{"a", "c"};
    QStringList topics;
    for (const auto& record : f.store.messageRecords(Table::ValidEmail)) {
        topics << QFileInfo(record.URI).completeBaseName();
        QCOMPARE(f.env.readFile(QFileInfo(record.URI).fileName()),
                 message + QFileInfo(record.URI).completeBaseName().toLatin1());
    }
    QCOMPARE(topics, filed);
    QCOMPARE(f.env.setup.stats.totalGood, double(filed.size()));
    QCOMPARE(filings[0].filed, true);
    QCOMPARE(filings[2].filed, true);
    QCOMPARE(filings[1].filed, failing.isEmpty());
    QCOMPARE(filings[2].path, f.env.path(QStringLiteral("c.txt")));
    if (!failing.isEmpty()) {
        QCOMPARE(filings[1].path, f.env.path(QStringLiteral("incoming/b.txt")));
        QVERIFY(QFile::exists(filings[1].path));
        QCOMPARE(filings[1].failure, failing == QLatin1String("record")
                                         ? QStringLiteral("the record could not be stored.")
                                         : QStringLiteral("the file could not be moved to ") +
                                               f.env.path(QStringLiteral("b.txt")) + QLatin1Char('.'));
    }
}

// A full disk can make the engine undo the whole transaction in the middle of a group (here
// the second message's long reason takes the last free page): then nothing of the group is
// stored, every message stays in the spool folder, and each is told with the engine's own words
// and a log entry of its own, those before the failing one and those after it alike.
void TestFiling::groupTheEngineUndoesStaysSpooled() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    std::vector<MailFiling::Filing> filings =
        group(f, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    VerdictReason small{QStringLiteral("Accepted because of WHITELIST."), {QStringLiteral("a finding")}, {}};
    VerdictReason huge{QStringLiteral("Accepted because of WHITELIST."),
                       {QString(200 * 1024, QLatin1Char('x'))}, {}};
    for (std::size_t i = 0; i < filings.size(); ++i)
        filings[i].reason = i == 1 ? &huge : &small;
    QSqlQuery pages(f.store.database());
    QVERIFY(pages.exec(QStringLiteral("PRAGMA page_count")) && pages.next());
    const int used = pages.value(0).toInt();
    pages.finish();
    QVERIFY(pages.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(used + 3)));
    pages.finish();

    f.filing.fileMessages(filings);

    QVERIFY(f.store.messageRecords(Table::ValidEmail).isEmpty());
    const QByteArray log = f.env.logText();
    for (const MailFiling::Filing& filing : filings) {
        const QString name = QFileInfo(filing.path).fileName();
        QVERIFY2(!filing.filed, qPrintable(name));
        QCOMPARE(filing.path, f.env.path(QStringLiteral("incoming/") + name));
        QVERIFY(QFile::exists(filing.path));
        QCOMPARE(filing.failure, QStringLiteral("the record could not be stored."));
        QVERIFY2(filing.failureReason.contains(QLatin1String("full")), qPrintable(filing.failureReason));
        QVERIFY2(log.contains(("Could not file " + filing.path).toUtf8()), qPrintable(name));
    }
    QVERIFY(!log.contains("could not be kept"));
    QCOMPARE(f.env.setup.stats.totalGood, 0.0);
}

// Names are chosen for the whole group before any file moves: a name an earlier message of the
// group takes is not free for a later one, though its file is not there yet.
void TestFiling::groupTakesFreeNamesOfItsOwn() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    f.env.writeFile(QStringLiteral("m.txt"), "older message");
    std::vector<MailFiling::Filing> filings = group(f, {QStringLiteral("m"), QStringLiteral("m_1")});
    f.filing.fileMessages(filings);
    QVERIFY(filings[0].filed && filings[1].filed);
    QCOMPARE(filings[0].path, f.env.path(QStringLiteral("m_1.txt")));
    QCOMPARE(filings[1].path, f.env.path(QStringLiteral("m_1_1.txt")));
    QCOMPARE(f.env.readFile(QStringLiteral("m_1.txt")), message + "m");
    QCOMPARE(f.env.readFile(QStringLiteral("m_1_1.txt")), message + "m_1");
    QCOMPARE(f.env.readFile(QStringLiteral("m.txt")), QByteArray("older message"));
}

// The program stops after a group's records are committed but before its files move: the next
// start files each message once.
void TestFiling::groupCutShortAfterItsCommitIsFiledOnce() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const QStringList names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    std::vector<MailFiling::Filing> filings = group(f, names);
    f.filing.setFilingProbe([](Step at) { return at != Step::MoveFile && at != Step::RemoveRecord; });
    f.filing.fileMessages(filings);
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 3);
    QCOMPARE(QDir(f.env.dir.spoolFolder()).entryList(QDir::Files).size(), 3);

    f.filing.setFilingProbe({});
    std::vector<MailFiling::Filing> again = filings;
    for (std::size_t i = 0; i < again.size(); ++i)
        again[i].path =
            f.env.path(QStringLiteral("incoming/") + names[qsizetype(i)] + QStringLiteral(".txt"));
    f.filing.fileMessages(again);
    QStringList stored;
    for (const auto& record : f.store.messageRecords(Table::ValidEmail))
        stored << QFileInfo(record.URI).fileName();
    QCOMPARE(stored, (QStringList{"a.txt", "b.txt", "c.txt"}));
    QVERIFY(std::all_of(again.begin(), again.end(), [](const MailFiling::Filing& g) { return g.filed; }));
    QVERIFY(QDir(f.env.dir.spoolFolder()).entryList(QDir::Files).isEmpty());
    QCOMPARE(f.env.setup.stats.totalGood, 3.0);
}

void TestFiling::refusedRecordKeepsTheMessageSpooled() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QString path = f.spool(QStringLiteral("m.txt"), message);
    // The engine refuses an empty date; the file must not move.
    QVERIFY(!f.filing.fileMessage(Table::PendingEmail, QStringLiteral("a@b.c"), {}, {}, {},
                                  QStringLiteral("5"), path));
    QCOMPARE(f.env.readFile(QStringLiteral("incoming/m.txt")), message);
    QVERIFY(f.store.messageRecords(Table::PendingEmail).isEmpty());
    QVERIFY(f.env.logText().contains("the record could not be stored"));
}

void TestFiling::overlongHeaderValuesAreCut() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QString path = f.spool(QStringLiteral("m.txt"), message);
    const QString address = QString(290, QLatin1Char('a')) + QStringLiteral("@example.com");
    const QString alias = QString(400, QLatin1Char('n'));
    QVERIFY(f.filing.fileMessage(Table::PendingEmail, address, alias, QStringLiteral("topic"),
                                 QStringLiteral("10/20/2002"), QStringLiteral("5"), path));
    const auto records = f.store.messageRecords(Table::PendingEmail);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).FromAddress, address.left(255));
    QCOMPARE(records.at(0).FromAlias, alias.left(255));
    QVERIFY(!QFile::exists(f.env.path(QStringLiteral("incoming/m.txt"))));
}

void TestFiling::onlySpoolFilesAreFiled() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    f.env.writeFile(QStringLiteral("elsewhere/m.txt"), message);
    QString path = f.env.path(QStringLiteral("elsewhere/m.txt"));
    QVERIFY(!file(f, Table::ValidEmail, path));
    QCOMPARE(f.env.readFile(QStringLiteral("elsewhere/m.txt")), message);
    QVERIFY(f.filing.stripIncoming(path).isEmpty());
    QString missing = f.env.path(QStringLiteral("incoming/none.txt"));
    QVERIFY(!file(f, Table::ValidEmail, missing));
    QVERIFY(f.store.messageRecords(Table::ValidEmail).isEmpty());
}

void TestFiling::storedPathsOfSpoolPaths_data() {
    QTest::addColumn<QString>("spoolPath"); // under the program directory
    QTest::addColumn<QString>("stored");    // under the program directory; empty: not a spool file
    QTest::newRow("a spool file") << "incoming/m.txt"
                                  << "m.txt";
    QTest::newRow("through a step that stays") << "incoming/./m.txt"
                                               << "m.txt";
    QTest::newRow("in a folder of its own") << "./incoming/m.txt"
                                            << "m.txt";
    QTest::newRow("a name without a suffix") << "incoming/m"
                                             << "m";
    QTest::newRow("out of the spool folder") << "incoming/../m.txt"
                                             << "";
    QTest::newRow("in a folder of the spool folder") << "incoming/sub/m.txt"
                                                     << "";
    QTest::newRow("the spool folder itself") << "incoming/"
                                             << "";
    QTest::newRow("beside the spool folder") << "incomingx/m.txt"
                                             << "";
}

// Which paths are spool files, and the names they are stored under, however the path is written.
void TestFiling::storedPathsOfSpoolPaths() {
    QFETCH(QString, spoolPath);
    QFETCH(QString, stored);
    StoreFixture f;
    QCOMPARE(f.filing.storedPathFor(f.env.path(spoolPath)),
             stored.isEmpty() ? QString() : f.env.path(stored));
}

void TestFiling::programDirectoryNamedIncoming() {
    QTemporaryDir outer;
    TestEnvironment env;
    const ProgramDirectory dir(outer.path() + QStringLiteral("/incoming/Postwarden"));
    QDir().mkpath(dir.spoolFolder());
    MessageHeaders headers;
    CreateDB store({dir, env.log, env.setup, env.clock});
    QVERIFY(store.openDatabase());
    MailFiling filing(store, dir, env.setup);
    QString path = dir.file(QStringLiteral("incoming/m.txt"));
    QFile spool(path);
    QVERIFY(spool.open(QIODevice::WriteOnly));
    spool.write(message);
    spool.close();
    // The spool step is removed, not the earlier "incoming" of the program directory's own path.
    QVERIFY(filing.fileMessage(Table::ValidEmail, QStringLiteral("a@b.c"), {}, {}, QStringLiteral("t"),
                               QString::number(message.size()), path));
    QCOMPARE(path, dir.file(QStringLiteral("m.txt")));
    QVERIFY(QFile::exists(path));
}

void TestFiling::purge_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("rowKept");
    QTest::addColumn<bool>("fileKept");
    QTest::newRow("marked") << "m.txt" << true << true << false << false;
    QTest::newRow("marked, file removed by hand") << "m.txt" << true << false << false << false;
    QTest::newRow("unmarked, file removed by hand") << "m.txt" << false << false << false << false;
    QTest::newRow("unmarked with its file") << "m.txt" << false << true << true << true;
    QTest::newRow("marked, file outside the program directory") << "outside" << true << true << false << true;
    QTest::newRow("marked, file in a sub-folder") << "incoming/x.txt" << true << true << false << true;
    QTest::newRow("marked, the log") << "log.txt" << true << true << false << true;
    QTest::newRow("marked, the database itself") << "Postwarden.mdb" << true << true << false << true;
}

void TestFiling::purge() {
    QFETCH(QString, uri);
    QFETCH(bool, marked);
    QFETCH(bool, fileThere);
    QFETCH(bool, rowKept);
    QFETCH(bool, fileKept);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QTemporaryDir elsewhere;
    const QString full =
        uri == QLatin1String("outside") ? elsewhere.filePath(QStringLiteral("m.txt")) : f.env.path(uri);
    if (fileThere && !QFile::exists(full)) {
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile out(full);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("content");
    }
    for (Table table : {Table::ValidEmail, Table::RejectedEmail, Table::PendingEmail}) {
        QVERIFY(f.exec(QStringLiteral("INSERT INTO %1 (FromAddress, TimeDate, Size, URI, \"Delete\") "
                                      "VALUES ('a', 't', 7, ?, ?)")
                           .arg(CreateDB::tableName(table)),
                       {full, marked ? QVariant(true) : QVariant()}));
    }
    f.filing.purgeDeleted();
    for (Table table : {Table::ValidEmail, Table::RejectedEmail, Table::PendingEmail})
        QCOMPARE(f.store.messageRecords(table).size(), rowKept ? 1 : 0);
    if (fileThere)
        QCOMPARE(QFile::exists(full), fileKept);
}

void TestFiling::purgeGoesOnPastAFileItCannotDelete() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    // A folder where a message file should be cannot be deleted as a file.
    QDir().mkpath(f.env.path(QStringLiteral("stuck.txt")));
    f.env.writeFile(QStringLiteral("gone.txt"), "x");
    f.env.writeFile(QStringLiteral("keep.txt"), "x");
    const auto add = [&](const QString& name, bool marked) {
        return f.exec(
            QStringLiteral(
                "INSERT INTO ValidEmail (FromAddress, TimeDate, URI, \"Delete\") VALUES ('a', 't', ?, ?)"),
            {f.env.path(name), marked ? QVariant(true) : QVariant()});
    };
    QVERIFY(add(QStringLiteral("stuck.txt"), true));
    QVERIFY(f.exec(QStringLiteral("INSERT INTO ValidEmail (FromAddress, TimeDate) VALUES ('no uri', 't')")));
    QVERIFY(add(QStringLiteral("gone.txt"), true));
    QVERIFY(add(QStringLiteral("keep.txt"), false));
    f.filing.purgeDeleted();
    const auto records = f.store.messageRecords(Table::ValidEmail);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].URI, f.env.path(QStringLiteral("keep.txt")));
    QVERIFY(!QFile::exists(f.env.path(QStringLiteral("gone.txt"))));
    QVERIFY(f.env.logText().contains("could not delete"));
}

void TestFiling::markedRecordsStayUntilThePurge() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QStringList stored;
    for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
        QString path = f.spool(QString::fromLatin1(name), message);
        QVERIFY(file(f, Table::ValidEmail, path));
        stored << path;
    }
    QVERIFY(f.store.markDeleted(2));
    QVERIFY(!f.store.markDeleted(4));
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 3);
    QVERIFY(f.store.selectRecord(2)->Delete);
    QVERIFY(QFile::exists(stored[1]));
    f.filing.purgeDeleted();
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 2);
    QCOMPARE(f.store.selectRecord(2)->URI, stored[2]);
    QVERIFY(!QFile::exists(stored[1]));
}

void TestFiling::laterPurgesLookOnlyAtWhatChanged() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("o.txt"));
    {
        QFile out(outside);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    // Another connection's change: the next purge checks every record, and learns the folders.
    QVERIFY(
        f.exec(QStringLiteral("INSERT INTO RejectedEmail (FromAddress, TimeDate, URI) VALUES ('a', 't', ?)"),
               {outside}));
    QStringList stored;
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"}) {
        QString path = f.spool(QString::fromLatin1(name), message);
        QVERIFY(file(f, Table::ValidEmail, path));
        stored << path;
    }
    f.filing.purgeDeleted();
    QCOMPARE(f.filing.lastPurgeExamined(), 5);
    f.filing.purgeDeleted();
    QCOMPARE(f.filing.lastPurgeExamined(), 0);

    // A file removed by hand, in the program directory and outside it.
    QVERIFY(QFile::remove(stored[0]));
    QVERIFY(QFile::remove(outside));
    f.filing.purgeDeleted();
    QCOMPARE(f.filing.lastPurgeExamined(), 2);
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 3);
    QCOMPARE(f.store.messageRecords(Table::RejectedEmail).size(), 0);

    // A record marked through the store's own connection.
    QVERIFY(f.store.markDeleted(2));
    f.filing.purgeDeleted();
    QCOMPARE(f.filing.lastPurgeExamined(), 1);
    QVERIFY(!QFile::exists(stored[2]));
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 2);

    // A file that goes and comes back before the purge keeps its record.
    QVERIFY(QFile::remove(stored[3]));
    f.env.writeFile(QFileInfo(stored[3]).fileName(), message);
    f.filing.purgeDeleted();
    QCOMPARE(f.store.messageRecords(Table::ValidEmail).size(), 2);
    QCOMPARE(f.filing.lastPurgeExamined(), 1);
}

QTEST_GUILESS_MAIN(TestFiling)
#include "tst_filing.moc"
