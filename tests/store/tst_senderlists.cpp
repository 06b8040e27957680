#include "filtering/WhiteListSender.h"
#include "support/StoreFixture.h"

#include <QSqlQuery>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;

class TestSenderLists : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void whiteListTakesTheWholeAddress_data();
    void whiteListTakesTheWholeAddress();
    void fragmentsMatchAnywhere_data();
    void fragmentsMatchAnywhere();
    void adding_data();
    void adding();
    void addingTwiceInAnotherCaseKeepsOneRow();
    void emptyAddressIsNotStored();
    void tooLongValueFailsAndIsLogged();
    void whiteListSenderTrustsTheStoredMessagesSender();
    void addressLookupsUseTheCaseBlindIndex_data();
    void addressLookupsUseTheCaseBlindIndex();
    void bulkImportIsOneTransaction();
};

void TestSenderLists::whiteListTakesTheWholeAddress_data() {
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("same") << "ann@example.org"
                          << "ann@example.org" << true;
    QTest::newRow("other letter case") << "Ann@Example.ORG"
                                       << "ann@example.org" << true;
    QTest::newRow("merely contained") << "ann@example.org"
                                      << "joann@example.org" << false;
    QTest::newRow("merely containing") << "ann@example.org.uk"
                                       << "ann@example.org" << false;
    QTest::newRow("apostrophe") << "o'brien@example.org"
                                << "O'Brien@example.org" << true;
    QTest::newRow("quote does not end the value") << "x@y.z"
                                                  << "x@y.z' OR '1'='1" << false;
    QTest::newRow("percent is not a wildcard") << "a%b@c.d"
                                               << "aXb@c.d" << false;
    QTest::newRow("empty address") << "x@y.z"
                                   << "" << false;
}

void TestSenderLists::whiteListTakesTheWholeAddress() {
    QFETCH(QString, listed);
    QFETCH(QString, address);
    QFETCH(bool, trusted);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.exec(QStringLiteral("INSERT INTO WhiteList (EmailAddress) VALUES (?)"), {listed}));
    QCOMPARE(f.lists.isWhiteListed(address), trusted);
    // The filter reads all of a message's list tests in one go; it must agree.
    const SenderLists::ListMatches asSender = f.lists.listMatches(address, {}, {});
    const SenderLists::ListMatches asReturnPath = f.lists.listMatches({}, address, {});
    QCOMPARE(asSender.senderTrusted, trusted);
    QCOMPARE(asSender.returnPathTrusted, false);
    QCOMPARE(asReturnPath.returnPathTrusted, trusted);
    QCOMPARE(asReturnPath.senderTrusted, false);
}

void TestSenderLists::fragmentsMatchAnywhere_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("matches");
    const QString black = QStringLiteral("BlackList");
    const QString topics = QStringLiteral("Topics");
    QTest::newRow("domain") << black << QStringList{"spam.example"} << "bob@spam.example" << true;
    QTest::newRow("domain ending another domain")
        << black << QStringList{"spam.example"} << "x@nospam.example.net" << true;
    QTest::newRow("user name") << black << QStringList{"viagra"} << "VIAGRA-sales@x.y" << true;
    QTest::newRow("no fragment occurs")
        << black << QStringList{"spam.example", "junk"} << "ann@example.org" << false;
    QTest::newRow("later row matches")
        << black << QStringList{"aaa", "bbb", "org"} << "ann@example.org" << true;
    QTest::newRow("blank sender") << black << QStringList{"blank addr"} << "[BLANK ADDRESS]" << true;
    QTest::newRow("percent is itself") << black << QStringList{"100%"} << "100percent@x.y" << false;
    QTest::newRow("underscore is itself") << black << QStringList{"a_b"} << "axb@x.y" << false;
    QTest::newRow("apostrophe") << black << QStringList{"o'brien"} << "O'Brien@x.y" << true;
    QTest::newRow("null row matches nothing")
        << black << QStringList{QString()} << "ann@example.org" << false;
    QTest::newRow("topic word") << topics << QStringList{"newsletter"} << "Our NewsLetter for May" << true;
    QTest::newRow("topic not there") << topics << QStringList{"newsletter"} << "news letter" << false;
    QTest::newRow("topic null row") << topics << QStringList{QString()} << "anything" << false;
}

void TestSenderLists::fragmentsMatchAnywhere() {
    QFETCH(QString, table);
    QFETCH(QStringList, listed);
    QFETCH(QString, value);
    QFETCH(bool, matches);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    const QString field =
        table == QLatin1String("Topics") ? QStringLiteral("Subject") : QStringLiteral("EmailAddress");
    for (const QString& entry : listed) {
        QVERIFY(f.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(table, field),
                       {entry.isNull() ? QVariant() : QVariant(entry)}));
    }
    QCOMPARE(table == QLatin1String("Topics") ? f.lists.isTopicListed(value) : f.lists.isBlackListed(value),
             matches);
    // The same value as sender and as subject: only the table it was listed in answers.
    const SenderLists::ListMatches both = f.lists.listMatches(value, value, value);
    QCOMPARE(both.senderBlocked, table == QLatin1String("BlackList") && matches);
    QCOMPARE(both.subjectTrusted, table == QLatin1String("Topics") && matches);
    QVERIFY(!both.senderTrusted && !both.returnPathTrusted);
}

void TestSenderLists::adding_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("storedAddress");
    QTest::addColumn<QString>("storedMemo");
    QTest::newRow("plain") << "ann@example.org"
                           << ""
                           << "ann@example.org"
                           << "";
    QTest::newRow("name and brackets") << "Ann Smith <ann@example.org>"
                                       << "  Ann Smith  "
                                       << "ann@example.org"
                                       << "Ann Smith";
    QTest::newRow("blanks around") << "  ann@example.org  "
                                   << "x"
                                   << "ann@example.org"
                                   << "x";
    QTest::newRow("blanks inside brackets") << "< ann@example.org >"
                                            << ""
                                            << "ann@example.org"
                                            << "";
    QTest::newRow("no closing bracket") << "Ann <ann@example.org"
                                        << ""
                                        << "ann@example.org"
                                        << "";
    QTest::newRow("> without <") << "ann@example.org>"
                                 << ""
                                 << "ann@example.org>"
                                 << "";
    QTest::newRow("tab is not a blank") << "\tann@example.org"
                                        << ""
                                        << "\tann@example.org"
                                        << "";
    QTest::newRow("apostrophe and percent") << "o'brien%x@example.org"
                                            << "O'Brien"
                                            << "o'brien%x@example.org"
                                            << "O'Brien";
}

void TestSenderLists::adding() {
    QFETCH(QString, address);
    QFETCH(QString, memo);
    QFETCH(QString, storedAddress);
    QFETCH(QString, storedMemo);
    for (const QString table : {QStringLiteral("WhiteList"), QStringLiteral("BlackList")}) {
        StoreFixture f;
        QVERIFY(f.store.openDatabase());
        if (table == QLatin1String("WhiteList")) {
            QVERIFY(f.lists.addToWhiteList(address, memo));
            QVERIFY(f.lists.isWhiteListed(storedAddress));
        } else {
            QVERIFY(f.lists.addToBlackList(address, memo));
            QVERIFY(f.lists.isBlackListed(storedAddress));
        }
        QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM %1").arg(table)),
                 QStringList{storedAddress});
        QCOMPARE(f.column(QStringLiteral("SELECT Memo FROM %1 WHERE Memo IS NOT NULL").arg(table)),
                 QStringList{storedMemo});
        QCOMPARE(f.column(QStringLiteral("SELECT typeof(\"Delete\") FROM %1").arg(table)),
                 QStringList{"null"});
    }
}

void TestSenderLists::addingTwiceInAnotherCaseKeepsOneRow() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("Ann@Example.org"), QStringLiteral("first")));
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("Someone <ann@EXAMPLE.ORG>"), QStringLiteral("second")));
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress || '/' || Memo FROM WhiteList")),
             QStringList{"Ann@Example.org/first"});
    QVERIFY(f.lists.addToBlackList(QStringLiteral("o'brien"), {}));
    QVERIFY(f.lists.addToBlackList(QStringLiteral("O'BRIEN"), {}));
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM BlackList")), QStringList{"1"});
}

void TestSenderLists::emptyAddressIsNotStored() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    for (const char* address : {"", "   ", "<>", "Name < >", "Name <"}) {
        QVERIFY(f.lists.addToWhiteList(QString::fromLatin1(address), QStringLiteral("memo")));
        QVERIFY(f.lists.addToBlackList(QString::fromLatin1(address), QStringLiteral("memo")));
    }
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM WhiteList")), QStringList{"0"});
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM BlackList")), QStringList{"0"});
    QVERIFY(!f.env.logText().contains("refused"));
}

void TestSenderLists::tooLongValueFailsAndIsLogged() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(!f.lists.addToWhiteList(QString(300, QLatin1Char('a')), {}));
    QVERIFY(!f.lists.addToWhiteList(QStringLiteral("ann@example.org"), QString(300, QLatin1Char('n'))));
    QVERIFY(f.env.logText().contains("The mail store refused"));
    // The blocked list's note is long text.
    QVERIFY(f.lists.addToBlackList(QStringLiteral("ann@example.org"), QString(300, QLatin1Char('n'))));
}

void TestSenderLists::whiteListSenderTrustsTheStoredMessagesSender() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    f.env.writeFile(QStringLiteral("m.txt"),
                    "+OK\r\nFrom: \"O'Brien, Pat\" <Pat.OBrien@example.org>\r\nDate: x\r\n\r\n");
    QVERIFY(whiteListSender(f.lists, f.headers, f.env.path(QStringLiteral("m.txt")), f.env.clock, f.env.log));
    QCOMPARE(f.headers.FromAddress, QStringLiteral("Pat.OBrien@example.org"));
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress || '/' || Memo FROM WhiteList")),
             QStringList{"Pat.OBrien@example.org/O'Brien, Pat"});
    QVERIFY(f.lists.isWhiteListed(QStringLiteral("pat.obrien@example.org")));
}

// The whole-address look-ups find their row through the index, and still in any letter case.
void TestSenderLists::addressLookupsUseTheCaseBlindIndex_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("WhiteList") << QStringLiteral("WhiteList");
    QTest::newRow("BlackList") << QStringLiteral("BlackList");
}

void TestSenderLists::addressLookupsUseTheCaseBlindIndex() {
    QFETCH(QString, table);
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.exec(
        QStringLiteral("INSERT INTO %1 (EmailAddress, Memo) VALUES ('Ann@Example.org', '')").arg(table)));
    const QString lookup = QStringLiteral("SELECT count(*) FROM %1 WHERE EmailAddress = ?").arg(table);
    QSqlQuery plan(f.raw());
    QVERIFY(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + lookup));
    plan.addBindValue(QStringLiteral("x"));
    QVERIFY(plan.exec() && plan.next());
    QVERIFY2(plan.value(3).toString().contains(table + QStringLiteral("ByAddress")),
             qPrintable(plan.value(3).toString()));
    QCOMPARE(f.column(lookup, {QStringLiteral("ann@EXAMPLE.ORG")}), QStringList{"1"});
    QCOMPARE(f.column(lookup, {QStringLiteral("ann@example.org ")}), QStringList{"0"});
}

// Many entries go in together or not at all; those listed in any letter case are left out.
void TestSenderLists::bulkImportIsOneTransaction() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("ANN@example.org"), QStringLiteral("kept")));
    const auto writer = f.lists.whiteListImport();
    QVERIFY(writer);
    const WhiteListImport::Result added =
        writer->add({{QStringLiteral("ann@example.org"), QStringLiteral("new")},
                     {QStringLiteral(" Bob <bob@example.org> "), QStringLiteral(" Bob ")},
                     {QStringLiteral("BOB@example.org"), QStringLiteral("again")}});
    QVERIFY(added.stored);
    QCOMPARE(added.added, 1);
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress || '/' || Memo FROM WhiteList ORDER BY rowid")),
             (QStringList{"ANN@example.org/kept", "bob@example.org/Bob"}));
    // A memo the list refuses, after a good entry: neither is added.
    const WhiteListImport::Result refused =
        writer->add({{QStringLiteral("cy@example.org"), QString()},
                     {QStringLiteral("di@example.org"), QString(300, u'n')}});
    QVERIFY(!refused.stored);
    QCOMPARE(refused.added, 0);
    QVERIFY(!f.lists.isWhiteListed(QStringLiteral("cy@example.org")));
    // The store's own connection goes on as before.
    QVERIFY(f.lists.addToWhiteList(QStringLiteral("ed@example.org"), {}));
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM WhiteList")), QStringList{"3"});
}

QTEST_GUILESS_MAIN(TestSenderLists)
#include "tst_senderlists.moc"
