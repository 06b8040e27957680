#include "filtering/WhiteListSender.h"
#include "support/StoreFixture.h"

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
    QCOMPARE(f.store.isWhiteListed(address), trusted);
    // The filter reads all of a message's list tests in one go; it must agree.
    const CreateDB::ListMatches asSender = f.store.listMatches(address, {}, {});
    const CreateDB::ListMatches asReturnPath = f.store.listMatches({}, address, {});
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
    QCOMPARE(table == QLatin1String("Topics") ? f.store.isTopicListed(value) : f.store.isBlackListed(value),
             matches);
    // The same value as sender and as subject: only the table it was listed in answers.
    const CreateDB::ListMatches both = f.store.listMatches(value, value, value);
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
            QVERIFY(f.store.addToWhiteList(address, memo));
            QVERIFY(f.store.isWhiteListed(storedAddress));
        } else {
            QVERIFY(f.store.addToBlackList(address, memo));
            QVERIFY(f.store.isBlackListed(storedAddress));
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
    QVERIFY(f.store.addToWhiteList(QStringLiteral("Ann@Example.org"), QStringLiteral("first")));
    QVERIFY(f.store.addToWhiteList(QStringLiteral("Someone <ann@EXAMPLE.ORG>"), QStringLiteral("second")));
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress || '/' || Memo FROM WhiteList")),
             QStringList{"Ann@Example.org/first"});
    QVERIFY(f.store.addToBlackList(QStringLiteral("o'brien"), {}));
    QVERIFY(f.store.addToBlackList(QStringLiteral("O'BRIEN"), {}));
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM BlackList")), QStringList{"1"});
}

void TestSenderLists::emptyAddressIsNotStored() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    for (const char* address : {"", "   ", "<>", "Name < >", "Name <"}) {
        QVERIFY(f.store.addToWhiteList(QString::fromLatin1(address), QStringLiteral("memo")));
        QVERIFY(f.store.addToBlackList(QString::fromLatin1(address), QStringLiteral("memo")));
    }
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM WhiteList")), QStringList{"0"});
    QCOMPARE(f.column(QStringLiteral("SELECT count(*) FROM BlackList")), QStringList{"0"});
    QVERIFY(!f.env.logText().contains("refused"));
}

void TestSenderLists::tooLongValueFailsAndIsLogged() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QVERIFY(!f.store.addToWhiteList(QString(300, QLatin1Char('a')), {}));
    QVERIFY(!f.store.addToWhiteList(QStringLiteral("ann@example.org"), QString(300, QLatin1Char('n'))));
    QVERIFY(f.env.logText().contains("The mail store refused"));
    // The blocked list's note is long text.
    QVERIFY(f.store.addToBlackList(QStringLiteral("ann@example.org"), QString(300, QLatin1Char('n'))));
}

void TestSenderLists::whiteListSenderTrustsTheStoredMessagesSender() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    f.env.writeFile(QStringLiteral("m.txt"),
                    "+OK\r\nFrom: \"O'Brien, Pat\" <Pat.OBrien@example.org>\r\nDate: x\r\n\r\n");
    QVERIFY(whiteListSender(f.store, f.headers, f.env.path(QStringLiteral("m.txt")), f.env.clock, f.env.log));
    QCOMPARE(f.headers.FromAddress, QStringLiteral("Pat.OBrien@example.org"));
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress || '/' || Memo FROM WhiteList")),
             QStringList{"Pat.OBrien@example.org/O'Brien, Pat"});
    QVERIFY(f.store.isWhiteListed(QStringLiteral("pat.obrien@example.org")));
}

QTEST_GUILESS_MAIN(TestSenderLists)
#include "tst_senderlists.moc"
