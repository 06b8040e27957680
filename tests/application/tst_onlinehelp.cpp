// Help: exactly the fifteen topic keys, the question before the browser opens, the page on the
// help site the build names or, without one, the page installed with the program.

#include "application/OnlineHelp.h"
#include "platform/ProgramDirectory.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace postwarden;
using namespace postwarden::test;

class TestOnlineHelp final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void keys_data();
    void keys();
    void answerNoOpensNothing();
    void eachRequestAsksAgain();
    void installedPagesWithoutASite();
    void helpFolder_data();
    void helpFolder();
    void everyTopicHasAPage();
};

namespace {
const QStringList fifteen{"configform", "upstream", "receipts",     "misc",         "blacklists",
                          "import",     "stats",    "viewdatabase", "mhelpdbpopup", "sr1",
                          "form1",      "bmp",      "controlpanel", "clientconfig", "filterorder"};
}

void TestOnlineHelp::keys_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("known");
    for (const QString& key : fifteen)
        QTest::newRow(qPrintable(key)) << key << true;
    QTest::newRow("letter case") << "Stats" << false;
    QTest::newRow("unknown") << "tools" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("path") << "../stats" << false;
}

void TestOnlineHelp::keys() {
    QFETCH(QString, key);
    QFETCH(bool, known);
    QCOMPARE(OnlineHelp::topics().size(), 15);
    TestEnvironment env;
    OnlineHelp help(env.boxes, env.opener, QStringLiteral("https://help.example.org"));
    QCoro::waitFor(help.showOnlineHelp(key));
    if (!known) {
        QVERIFY(env.boxes.shown.isEmpty());
        QVERIFY(env.opener.opened.isEmpty());
        return;
    }
    QCOMPARE(env.boxes.shown.size(), 1);
    QCOMPARE(env.boxes.shown.first().text, QStringLiteral("Access online HELP through your browser?"));
    QCOMPARE(env.boxes.shown.first().title, key + QStringLiteral(" HELP"));
    QCOMPARE(env.boxes.shown.first().buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(env.opener.opened,
             QStringList{QStringLiteral("https://help.example.org/Postwarden/onlinehelp/") + key +
                         QStringLiteral("/index.shtml")});
}

void TestOnlineHelp::answerNoOpensNothing() {
    TestEnvironment env;
    OnlineHelp help(env.boxes, env.opener, QStringLiteral("https://help.example.org"));
    env.boxes.script.enqueue(MessageBoxes::Answer::No);
    QCoro::waitFor(help.showOnlineHelp(QStringLiteral("misc")));
    QCOMPARE(env.boxes.shown.size(), 1);
    QVERIFY(env.opener.opened.isEmpty());
}

void TestOnlineHelp::eachRequestAsksAgain() {
    TestEnvironment env;
    OnlineHelp help(env.boxes, env.opener, QStringLiteral("https://help.example.org"));
    QCoro::waitFor(help.showOnlineHelp(QStringLiteral("stats")));
    QCoro::waitFor(help.showOnlineHelp(QStringLiteral("stats")));
    QCOMPARE(env.boxes.shown.size(), 2);
    QCOMPARE(env.opener.opened.size(), 2);
}

void TestOnlineHelp::installedPagesWithoutASite() {
    TestEnvironment env;
    QVERIFY(QDir().mkpath(env.path(QStringLiteral("help/sr1"))));
    env.writeFile(QStringLiteral("help/sr1/index.html"), "<html></html>");
    OnlineHelp help(env.boxes, env.opener, QString(), OnlineHelp::installedFolder(env.dir));
    QCoro::waitFor(help.showOnlineHelp(QStringLiteral("sr1")));
    QCOMPARE(env.opener.opened.size(), 1);
    const QUrl page(env.opener.opened.first());
    QCOMPARE(page.scheme(), QStringLiteral("file"));
    QCOMPARE(page.toLocalFile(), env.path(QStringLiteral("help/sr1/index.html")));
    QVERIFY(QFileInfo::exists(page.toLocalFile()));
}

void TestOnlineHelp::helpFolder_data() {
    // Made under a scratch root whose bin/ is the program directory: folders, and files.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    const QString beside = QStringLiteral("bin/help");
    const QString installed = QStringLiteral("share/postwarden/help");
    QTest::newRow("beside the program") << QStringList{beside} << QStringList{} << beside;
    QTest::newRow("beside wins") << QStringList{beside, installed} << QStringList{} << beside;
    QTest::newRow("installed under the prefix") << QStringList{installed} << QStringList{} << installed;
    QTest::newRow("a file is no folder") << QStringList{} << QStringList{installed} << beside;
    QTest::newRow("none: beside, reported missing") << QStringList{} << QStringList{} << beside;
}

void TestOnlineHelp::helpFolder() {
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QDir top(root.path());
    QVERIFY(top.mkpath(QStringLiteral("bin")));
    for (const QString& folder : folders)
        QVERIFY(top.mkpath(folder));
    for (const QString& name : files) {
        QVERIFY(top.mkpath(QFileInfo(top.filePath(name)).path()));
        QFile file(top.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const ProgramDirectory dir(top.filePath(QStringLiteral("bin")));
    QCOMPARE(QDir::cleanPath(OnlineHelp::installedFolder(dir)), QDir::cleanPath(top.filePath(expected)));
}

void TestOnlineHelp::everyTopicHasAPage() {
    // The pages the build puts beside the program.
    const QString folder = QStringLiteral(POSTWARDEN_BINARY_DIR "/src/help");
    for (const QString& key : fifteen) {
        QFile page(folder + QLatin1Char('/') + key + QStringLiteral("/index.html"));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        const QByteArray html = page.readAll();
        QVERIFY(html.contains("<h1>"));
        QVERIFY(html.size() > 400);
    }
}

QTEST_GUILESS_MAIN(TestOnlineHelp)
#include "tst_onlinehelp.moc"
