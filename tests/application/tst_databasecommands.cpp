// The database window's commands on a real store: each popup command with its question, its
// answer, and the tables, message files and counters afterwards; edits the store refuses; the
// grid read a screen at a time.

#include "application/DatabaseCommands.h"
#include "application/DatabaseGridModel.h"
#include "application/OnlineHelp.h"
#include "store/StoreTableModel.h"
#include "support/StoreFixture.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

using View = DatabaseCommands::View;
using Answer = MessageBoxes::Answer;

namespace {

struct Counts {
    int pending, rejected, valid, white, black, topics;
    bool operator==(const Counts&) const = default;
};

QByteArray message(const QByteArray& from, const QByteArray& subject) {
    return "+OK 120 octets\r\nFrom: " + from + "\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nHello.\r\n.\r\n";
}

// A store with two pending messages, one rejected, and one entry in each list.
class Fixture : public StoreFixture {
  public:
    Fixture()
        : help(env.boxes, env.opener, QString(), env.path(QStringLiteral("help"))),
          commands(
              {env.dir, store, filing, lists, env.setup, env.boxes, env.opener, help, env.clock, env.log}) {
        QDir().mkpath(env.dir.spoolFolder());
        file(MessageTable::PendingEmail, "Alice <alice@example.com>", "Lunch", "alice@example.com", "Alice",
             1000);
        file(MessageTable::PendingEmail, "bob@example.com", "Plans", "bob@example.com", "", 2000);
        file(MessageTable::RejectedEmail, "Spammer <spam@bad.example>", "Buy now [WORDS]", "spam@bad.example",
             "Spammer", 3000);
        lists.addToWhiteList(QStringLiteral("friend@example.com"), QStringLiteral("Friend"));
        lists.addToBlackList(QStringLiteral("junk.example"), QStringLiteral("[NONE]"));
        exec(QStringLiteral("INSERT INTO Topics (Subject, Memo) VALUES ('invoice', 'work')"));
        env.setup.stats = {};
    }

    void file(MessageTable table, const QByteArray& from, const QByteArray& subject, const QString& address,
              const QString& alias, int size) {
        QString path = spool(QStringLiteral("m%1.txt").arg(++m_files), message(from, subject));
        QVERIFY(filing.fileMessage(table, address, alias, QString::fromLatin1(subject),
                                   QStringLiteral("2024-01-0%1 10:00").arg(m_files), QString::number(size),
                                   path));
        files.append(path);
    }

    int rows(const QString& table) {
        return column(QStringLiteral("SELECT count(*) FROM ") + table).value(0).toInt();
    }
    Counts counts() {
        return {rows(QStringLiteral("PendingEmail")), rows(QStringLiteral("RejectedEmail")),
                rows(QStringLiteral("ValidEmail")),   rows(QStringLiteral("WhiteList")),
                rows(QStringLiteral("BlackList")),    rows(QStringLiteral("Topics"))};
    }

    OnlineHelp help;
    DatabaseCommands commands;
    QStringList files; // pending 1, pending 2, rejected
  private:
    int m_files = 0;
};

QCoro::Task<> run(DatabaseCommands& c, const QString& command) {
    if (command == QLatin1String("Delete Record"))
        co_await c.deleteRecord();
    else if (command == QLatin1String("Delete + Blacklist Sender"))
        co_await c.deleteAndBlacklist();
    else if (command == QLatin1String("Delete All"))
        co_await c.deleteAll();
    else if (command == QLatin1String("Validate"))
        co_await c.validate();
    else if (command == QLatin1String("Validate+Whitelist Sender"))
        co_await c.validateAndWhitelist();
    else if (command == QLatin1String("View Email"))
        co_await c.viewEmail();
    else if (command == QLatin1String("Compact Database"))
        c.compactDatabase();
}

// Keeps each question open until the test answers it, as a user who takes a while would.
class HeldBoxes final : public QObject, public MessageBoxes {
    Q_OBJECT
  public:
    QCoro::Task<Answer> ask(QString, QString title, Buttons, Icon) override {
        asked << title;
        const bool yes = co_await qCoro(this, &HeldBoxes::answered);
        co_return yes ? Answer::Yes : Answer::No;
    }
    void tell(QString, QString, Icon) override {}
    QStringList asked;
  Q_SIGNALS:
    void answered(bool yes);
};

} // namespace

Q_DECLARE_METATYPE(Counts)

class TestDatabaseCommands final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void popupCommand_data();
    void popupCommand();
    void confirmationTexts();
    void validateIsOneTransaction();
    void secondRowIsTheCurrentRecord();
    void recordChangedWhileAsked_data();
    void recordChangedWhileAsked();
    void blacklistMemoAndWhitelistMemo();
    void viewEmail();
    void compactPurgesWhateverTheView();
    void captionsAndColumnWidths();
    void refusedEditsShowTheStoredValue_data();
    void refusedEditsShowTheStoredValue();
    void newRecordLineAddsARow();
    void gridReadsAScreenAtATime();
};

void TestDatabaseCommands::popupCommand_data() {
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("command");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("title");         // of the question; empty when none is asked
    QTest::addColumn<Counts>("after");          // pending, rejected, valid, white, black, topics
    QTest::addColumn<QList<bool>>("filesKept"); // pending 1, pending 2, rejected
    QTest::addColumn<QList<double>>("stats");   // todayGood, todayGoodBytes, todaySpam, todaySpamBytes

    const Counts start{2, 1, 0, 1, 1, 1};
    const QList<bool> allKept{true, true, true};
    const QList<double> none{0, 0, 0, 0};
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("pending validate yes") << View::Pending << "Validate" << Answer::Yes << "Validate?"
                                << Counts{1, 1, 1, 1, 1, 1} << allKept << QList<double>{1, 1000, 0, 0};
    row("pending validate no") << View::Pending << "Validate" << Answer::No << "Validate?" << start << allKept
                               << none;
    row("rejected validate yes") << View::Rejected << "Validate" << Answer::Yes << "Validate?"
                                 << Counts{2, 0, 1, 1, 1, 1} << allKept << QList<double>{1, 3000, 0, 0};
    row("pending validate+whitelist yes")
        << View::Pending << "Validate+Whitelist Sender" << Answer::Yes << "Validate and Whitelist?"
        << Counts{1, 1, 1, 2, 1, 1} << allKept << QList<double>{1, 1000, 0, 0};
    row("pending validate+whitelist no") << View::Pending << "Validate+Whitelist Sender" << Answer::No
                                         << "Validate and Whitelist?" << start << allKept << none;
    row("pending delete yes") << View::Pending << "Delete Record" << Answer::Yes << "Delete?"
                              << Counts{1, 1, 0, 1, 1, 1} << QList<bool>{false, true, true}
                              << QList<double>{0, 0, 1, 1000};
    row("pending delete no") << View::Pending << "Delete Record" << Answer::No << "Delete?" << start
                             << allKept << none;
    row("rejected delete yes: nothing counted")
        << View::Rejected << "Delete Record" << Answer::Yes << "Delete?" << Counts{2, 0, 0, 1, 1, 1}
        << QList<bool>{true, true, false} << none;
    row("pending delete+blacklist yes: one spam")
        << View::Pending << "Delete + Blacklist Sender" << Answer::Yes << "Delete and Blacklist?"
        << Counts{1, 1, 0, 1, 2, 1} << QList<bool>{false, true, true} << QList<double>{0, 0, 1, 1000};
    row("rejected delete+blacklist yes")
        << View::Rejected << "Delete + Blacklist Sender" << Answer::Yes << "Delete and Blacklist?"
        << Counts{2, 0, 0, 1, 2, 1} << QList<bool>{true, true, false} << QList<double>{0, 0, 1, 3000};
    row("pending delete all: no counting")
        << View::Pending << "Delete All" << Answer::Yes << "Please Confirm" << Counts{0, 1, 0, 1, 1, 1}
        << QList<bool>{false, false, true} << none;
    row("rejected delete all") << View::Rejected << "Delete All" << Answer::Yes << "Please Confirm"
                               << Counts{2, 0, 0, 1, 1, 1} << QList<bool>{true, true, false} << none;
    row("topics delete all") << View::Topics << "Delete All" << Answer::Yes << "Please Confirm"
                             << Counts{2, 1, 0, 1, 1, 0} << allKept << none;
    row("delete all no") << View::Pending << "Delete All" << Answer::No << "Please Confirm" << start
                         << allKept << none;
    row("whitelist delete") << View::WhiteList << "Delete Record" << Answer::Yes << "Delete?"
                            << Counts{2, 1, 0, 0, 1, 1} << allKept << none;
    row("blacklist delete") << View::BlackList << "Delete Record" << Answer::Yes << "Delete?"
                            << Counts{2, 1, 0, 1, 0, 1} << allKept << none;
    row("topics delete") << View::Topics << "Delete Record" << Answer::Yes << "Delete?"
                         << Counts{2, 1, 0, 1, 1, 0} << allKept << none;
    row("whitelist validate: nothing")
        << View::WhiteList << "Validate" << Answer::Yes << "" << start << allKept << none;
    row("blacklist validate+whitelist: nothing")
        << View::BlackList << "Validate+Whitelist Sender" << Answer::Yes << "" << start << allKept << none;
    row("whitelist delete+blacklist: asks, does nothing")
        << View::WhiteList << "Delete + Blacklist Sender" << Answer::Yes << "Delete and Blacklist?" << start
        << allKept << none;
    row("topics delete+blacklist: nothing")
        << View::Topics << "Delete + Blacklist Sender" << Answer::Yes << "" << start << allKept << none;
    row("whitelist view email: nothing")
        << View::WhiteList << "View Email" << Answer::Yes << "" << start << allKept << none;
}

void TestDatabaseCommands::popupCommand() {
    QFETCH(View, view);
    QFETCH(QString, command);
    QFETCH(Answer, answer);
    QFETCH(QString, title);
    QFETCH(Counts, after);
    QFETCH(QList<bool>, filesKept);
    QFETCH(QList<double>, stats);

    Fixture f;
    QCOMPARE(f.counts(), (Counts{2, 1, 0, 1, 1, 1}));
    QVERIFY(f.commands.chooseView(view));
    f.env.boxes.script.enqueue(answer);
    QCoro::waitFor(run(f.commands, command));

    QCOMPARE(f.env.boxes.shown.size(), title.isEmpty() ? 0 : 1);
    if (!title.isEmpty())
        QCOMPARE(f.env.boxes.shown.first().title, title);
    QCOMPARE(f.counts(), after);
    for (int i = 0; i < f.files.size(); ++i)
        QVERIFY2(QFileInfo::exists(f.files.at(i)) == filesKept.at(i), qPrintable(f.files.at(i)));
    const AppStats& s = f.env.setup.stats;
    QCOMPARE((QList<double>{s.todayGood, s.todayGoodBytes, s.todaySpam, s.todaySpamBytes}), stats);
    QCOMPARE(s.totalGood, s.todayGood);
    QCOMPARE(s.totalSpamBytes, s.todaySpamBytes);
    // The grid shows the table as it is now.
    QCOMPARE(f.commands.grid().source()->rowCount(), f.rows(DatabaseCommands::tableName(view)));
    f.commands.closeView();
}

void TestDatabaseCommands::confirmationTexts() {
    Fixture f;
    f.env.boxes.fallback = Answer::No;
    QVERIFY(f.commands.chooseView(View::Pending));
    QCoro::waitFor(f.commands.deleteRecord());
    QCOMPARE(
        f.env.boxes.shown.last().text,
        QStringLiteral("Delete?\r\nFromAddress: alice@example.com\r\nFromAlias: Alice\r\nTopic: Lunch\r\n"));
    QCoro::waitFor(f.commands.deleteAndBlacklist());
    QCOMPARE(
        f.env.boxes.shown.last().text,
        QStringLiteral("Delete this email and add sender to Blacklist?\r\nFromAddress: alice@example.com\r\n"
                       "FromAlias: Alice\r\nTopic: Lunch\r\n"));
    QCoro::waitFor(f.commands.deleteAll());
    QCOMPARE(f.env.boxes.shown.last().text, QStringLiteral("Delete all, are you sure?"));
    QVERIFY(f.commands.chooseView(View::WhiteList));
    QCoro::waitFor(f.commands.deleteRecord());
    QCOMPARE(f.env.boxes.shown.last().text,
             QStringLiteral("Delete?\r\nEmailAddress: friend@example.com\r\nMemo: Friend\r\nDelete: \r\n"));
    QVERIFY(f.commands.chooseView(View::Topics));
    QCoro::waitFor(f.commands.deleteRecord());
    QCOMPARE(f.env.boxes.shown.last().text, QStringLiteral("Delete?\r\nSubject: invoice\r\nMemo: work\r\n"));
    QCOMPARE(f.counts(), (Counts{2, 1, 0, 1, 1, 1}));
}

// Validating copies the record and removes the old one in one transaction: when the removal
// fails, the copy is undone too, and the record stays only where it was.
void TestDatabaseCommands::validateIsOneTransaction() {
    Fixture f;
    QVERIFY(f.exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON PendingEmail "
                                  "BEGIN SELECT RAISE(ABORT, 'kept'); END")));
    QVERIFY(f.commands.chooseView(View::Pending));
    f.env.boxes.script.enqueue(Answer::Yes);
    QCoro::waitFor(f.commands.validate());
    QCOMPARE(f.counts(), (Counts{2, 1, 0, 1, 1, 1}));
    QVERIFY(f.env.logText().contains("could not"));
}

void TestDatabaseCommands::secondRowIsTheCurrentRecord() {
    Fixture f;
    QVERIFY(f.commands.chooseView(View::Pending));
    f.commands.setCurrentRow(1);
    QCoro::waitFor(f.commands.validate());
    QCOMPARE(f.column(QStringLiteral("SELECT FromAddress FROM ValidEmail")), QStringList{"bob@example.com"});
    // All seven fields arrive unchanged; the file stays where it was.
    QCOMPARE(f.column(QStringLiteral(
                 "SELECT FromAddress || '|' || FromAlias || '|' || Topic || '|' || TimeDate || "
                 "'|' || Size || '|' || URI FROM ValidEmail")),
             QStringList{QStringLiteral("bob@example.com||Plans|2024-01-02 10:00|2000.0|") + f.files.at(1)});
    QCOMPARE(f.column(QStringLiteral("SELECT FromAddress FROM PendingEmail")),
             QStringList{"alice@example.com"});
}

// The user answers Yes to a question about one record, but while it was open the current record
// became another, or its fields changed: the command is not carried out on what was not asked.
void TestDatabaseCommands::recordChangedWhileAsked_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("change");
    QTest::addColumn<Counts>("after");
    const Counts start{2, 1, 0, 1, 1, 1};
    for (const char* command : {"Validate", "Validate+Whitelist Sender", "Delete Record"}) {
        const Counts done = QLatin1String(command) == QLatin1String("Delete Record")
                                ? Counts{1, 1, 0, 1, 1, 1}
                            : QLatin1String(command) == QLatin1String("Validate") ? Counts{1, 1, 1, 1, 1, 1}
                                                                                  : Counts{1, 1, 1, 2, 1, 1};
        QTest::addRow("%s, unchanged", command) << QString::fromLatin1(command) << "none" << done;
        QTest::addRow("%s, another row chosen", command) << QString::fromLatin1(command) << "row" << start;
        QTest::addRow("%s, record edited", command) << QString::fromLatin1(command) << "edit" << start;
    }
}

void TestDatabaseCommands::recordChangedWhileAsked() {
    QFETCH(QString, command);
    QFETCH(QString, change);
    QFETCH(Counts, after);
    Fixture f;
    HeldBoxes held;
    DatabaseCommands commands({f.env.dir, f.store, f.filing, f.lists, f.env.setup, held, f.env.opener, f.help,
                               f.env.clock, f.env.log});
    QVERIFY(commands.chooseView(View::Pending));
    QCoro::Task<> running = run(commands, command);
    QCOMPARE(held.asked.size(), 1);
    if (change == u"row")
        commands.setCurrentRow(1);
    if (change == u"edit")
        QVERIFY(commands.setCellText(0, 2, QStringLiteral("Lunch moved"))); // Topic
    Q_EMIT held.answered(true);
    QCoro::waitFor(std::move(running));
    QCOMPARE(f.counts(), after);
    if (change != u"none") {
        QCOMPARE(f.column(QStringLiteral("SELECT FromAddress FROM PendingEmail ORDER BY rowid")),
                 (QStringList{"alice@example.com", "bob@example.com"}));
        QVERIFY(QFileInfo::exists(f.files.at(0)) && QFileInfo::exists(f.files.at(1)));
    }
    commands.closeView();
}

void TestDatabaseCommands::blacklistMemoAndWhitelistMemo() {
    Fixture f;
    QVERIFY(f.commands.chooseView(View::Pending));
    f.commands.setCurrentRow(1); // bob, no display name
    QCoro::waitFor(f.commands.validateAndWhitelist());
    QCOMPARE(f.column(QStringLiteral("SELECT coalesce(Memo, '') FROM WhiteList WHERE EmailAddress = "
                                     "'bob@example.com'")),
             QStringList{QString()});
    f.file(MessageTable::PendingEmail, "carol@example.com", "Hi", "carol@example.com", "", 10);
    QVERIFY(f.commands.chooseView(View::Pending));
    f.commands.setCurrentRow(1);
    QCoro::waitFor(f.commands.deleteAndBlacklist());
    QCOMPARE(f.column(QStringLiteral("SELECT Memo FROM BlackList WHERE EmailAddress = 'carol@example.com'")),
             QStringList{"[NONE]"});
    // A sender already listed is not added twice; the message still goes.
    f.file(MessageTable::PendingEmail, "carol@example.com", "Again", "carol@example.com", "", 10);
    QVERIFY(f.commands.chooseView(View::Pending));
    f.commands.setCurrentRow(1);
    QCoro::waitFor(f.commands.deleteAndBlacklist());
    QCOMPARE(f.rows(QStringLiteral("BlackList")), 2);
    QCOMPARE(f.rows(QStringLiteral("PendingEmail")), 1);
}

void TestDatabaseCommands::viewEmail() {
    Fixture f;
    QVERIFY(f.commands.chooseView(View::Pending));
    QCoro::waitFor(f.commands.viewEmail());
    QCOMPARE(f.env.opener.opened, QStringList{f.files.at(0)});
    QVERIFY(f.env.boxes.shown.isEmpty());
    // A desktop with no program for text files: a box names the file.
    f.env.opener.fails = true;
    QCoro::waitFor(f.commands.viewEmail());
    QCOMPARE(f.env.opener.opened.size(), 2);
    QCOMPARE(f.env.boxes.shown.size(), 1);
    QVERIFY2(f.env.boxes.shown.first().text.contains(f.files.at(0)),
             qPrintable(f.env.boxes.shown.first().text));
    f.env.boxes.shown.clear();
    f.env.opener.opened.removeLast();
    f.env.opener.fails = false;
    QFile::remove(f.files.at(0));
    QCoro::waitFor(f.commands.viewEmail());
    QCOMPARE(f.env.opener.opened.size(), 1);
    QCOMPARE(f.env.boxes.shown.size(), 1);
    QCOMPARE(f.env.boxes.shown.first().text, QStringLiteral("Cannot find - \r\n") + f.files.at(0));
    QCOMPARE(f.env.boxes.shown.first().title, QStringLiteral("Error"));
}

void TestDatabaseCommands::compactPurgesWhateverTheView() {
    Fixture f;
    QFile::remove(f.files.at(2));
    QVERIFY(f.commands.chooseView(View::BlackList));
    f.commands.compactDatabase();
    QCOMPARE(f.counts(), (Counts{2, 0, 0, 1, 1, 1}));
    QCOMPARE(f.commands.view(), View::BlackList);
    QCOMPARE(f.commands.grid().rowCount(), 2); // the entry and the new-record line
}

void TestDatabaseCommands::captionsAndColumnWidths() {
    Fixture f;
    f.env.setup.config.pop3Server = QStringLiteral("pop.example.com");
    const QStringList tables{"PendingEmail", "RejectedEmail", "WhiteList", "BlackList", "Topics"};
    const QStringList buttons{"Waiting Your Decision", "Rejected SPAM Email", "WhiteListed Senders",
                              "BlackListed Senders", "Whitelisted Topics"};
    const QList<View> views = DatabaseCommands::views();
    QCOMPARE(views.size(), 5);
    for (int i = 0; i < views.size(); ++i) {
        QCOMPARE(DatabaseCommands::buttonCaption(views.at(i)), buttons.at(i));
        QVERIFY(f.commands.chooseView(views.at(i)));
        QCOMPARE(f.commands.caption(), QStringLiteral("Database Managment - ") + tables.at(i) +
                                           QStringLiteral(" - pop.example.com"));
        QCOMPARE(f.commands.columnTwips(), (i < 2 ? QList<int>{2220, 1545, 2820, 2445, 720} : QList<int>{}));
    }
    QVERIFY(f.commands.chooseView(View::Pending));
    QCOMPARE(f.commands.grid().headerData(0, Qt::Horizontal).toString(), QStringLiteral("FromAddress"));
    QCOMPARE(f.commands.grid().columnCount(), 7);
}

void TestDatabaseCommands::refusedEditsShowTheStoredValue_data() {
    QTest::addColumn<View>("view");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("report");
    QTest::newRow("empty address")
        << View::Pending << 0 << QString()
        << "FromAddress cannot be left empty. The value that was there before is kept.";
    QTest::newRow("long topic")
        << View::Pending << 2 << QString(256, QLatin1Char('x'))
        << "Topic holds at most 255 characters; the text typed has 256. The value that was "
           "there before is kept.";
    QTest::newRow("empty list address")
        << View::WhiteList << 0 << QString()
        << "EmailAddress cannot be left empty. The value that was there before is "
           "kept.";
}

void TestDatabaseCommands::refusedEditsShowTheStoredValue() {
    QFETCH(View, view);
    QFETCH(int, column);
    QFETCH(QString, value);
    QFETCH(QString, report);
    Fixture f;
    QVERIFY(f.commands.chooseView(view));
    const QString stored = f.commands.cellText(0, column);
    QVERIFY(!f.commands.setCellText(0, column, value));
    QCOMPARE(f.env.boxes.shown.size(), 1);
    QCOMPARE(f.env.boxes.shown.first().text, report);
    QCOMPARE(f.commands.cellText(0, column), stored);
    // A good edit is written at once.
    QVERIFY(f.commands.setCellText(0, column, QStringLiteral("changed@example.com")));
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM ") + DatabaseCommands::tableName(view) +
                      QStringLiteral(" WHERE ") +
                      f.commands.grid().headerData(column, Qt::Horizontal).toString() +
                      QStringLiteral(" = 'changed@example.com'")),
             QStringList{"1"});
}

void TestDatabaseCommands::newRecordLineAddsARow() {
    Fixture f;
    QVERIFY(f.commands.chooseView(View::Topics));
    DatabaseGridModel& grid = f.commands.grid();
    QCOMPARE(grid.rowCount(), 2);
    QVERIFY(grid.isNewRecordLine(1));
    QVERIFY(!grid.setData(grid.index(1, 0), QString())); // an empty cell adds nothing
    QVERIFY(grid.setData(grid.index(1, 0), QStringLiteral("newsletter")));
    QCOMPARE(f.column(QStringLiteral("SELECT Subject FROM Topics")), (QStringList{"invoice", "newsletter"}));
    QCOMPARE(grid.rowCount(), 3);
    QVERIFY(grid.isNewRecordLine(2));
    // Too long a subject is refused and reported; nothing is added.
    QVERIFY(!grid.setData(grid.index(2, 0), QString(300, QLatin1Char('y'))));
    QCOMPARE(f.rows(QStringLiteral("Topics")), 2);
    QCOMPARE(grid.rowCount(), 3);
    // Deleting a row from the keyboard writes through at once, without a question.
    QVERIFY(grid.removeRow(0));
    QCOMPARE(f.column(QStringLiteral("SELECT Subject FROM Topics")), QStringList{"newsletter"});
    QCOMPARE(f.env.boxes.shown.size(), 1);
}

void TestDatabaseCommands::gridReadsAScreenAtATime() {
    Fixture f;
    QVERIFY(f.raw().transaction());
    for (int i = 0; i < 1000; ++i)
        f.exec(QStringLiteral(
                   "INSERT INTO RejectedEmail (FromAddress, TimeDate, Size, URI) VALUES (?, ?, 1.0, ?)"),
               {QStringLiteral("s%1@x.example").arg(i),
                QStringLiteral("2023-%1").arg(i, 4, 10, QLatin1Char('0')),
                QStringLiteral("/nowhere/%1.txt").arg(i)});
    QVERIFY(f.raw().commit());
    QVERIFY(f.commands.chooseView(View::Rejected));
    DatabaseGridModel& grid = f.commands.grid();
    QVERIFY(grid.canFetchMore());
    QVERIFY(grid.rowCount() < 1001);
    QVERIFY(!grid.isNewRecordLine(grid.rowCount() - 1));
    // Ordered by the text of TimeDate.
    QCOMPARE(f.commands.cellText(0, 3), QStringLiteral("2023-0000"));
    while (grid.canFetchMore())
        grid.fetchMore();
    QCOMPARE(grid.rowCount(), 1002); // 1001 records and the new-record line
    QVERIFY(grid.isNewRecordLine(1001));
}

QTEST_GUILESS_MAIN(TestDatabaseCommands)
#include "tst_databasecommands.moc"
