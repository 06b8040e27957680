// The real postwarden executable taught from mail folders on the command line, with no window
// and no settings: --learn-spam on a Maildir, --learn-good on an mbox, --classify on single
// messages. Then it runs as a user starts it and polls dovecot: mail like the learned spam is
// rejected "[LEARNED]", mail like the good mail waits for the user.

#include "support/DovecotServer.h"
#include "support/ExecutableRig.h"
#include "support/PeerProcess.h"
#include "support/XvfbDisplay.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {

// The topics of a table of the program's store, in order; nothing while the file is busy.
QStringList topicsOf(const ExecutableRig& program, const QString& table) {
    QStringList topics = program.columnOf(table, QStringLiteral("Topic"));
    topics.sort();
    return topics;
}

// Two kinds of mail with words of their own, so that what the folders teach decides.
QByteArray spamLike(int i) {
    static const QList<QByteArray> words{"zorblax",    "flimflam", "quintuple",
                                         "glitterati", "wumpus",   "frobnicated"};
    return "From: Deals " + QByteArray::number(i) + " <offers" + QByteArray::number(i) +
           "@zorblax-deals.example>\nTo: alice@example.net\nSubject: Zorblax flimflam bargain " +
           QByteArray::number(i) + "\nMessage-ID: <s" + QByteArray::number(i) +
           "@zorblax-deals.example>\n\nGrab the " + words.at(i % words.size()) + " " +
           words.at((i + 2) % words.size()) +
           " quintuple glitterati offer now, at "
           "http://zorblax-deals.example/buy/" +
           QByteArray::number(i) + " before the wumpus sells out.\n";
}

QByteArray goodLike(int i) {
    static const QList<QByteArray> words{"parsnip", "marrow", "compost", "hedgerow", "allotment", "trowel"};
    return "From: Garden Club <secretary@allotments.example>\nTo: alice@example.net\nSubject: Allotment "
           "committee minutes " +
           QByteArray::number(i) + "\nMessage-ID: <g" + QByteArray::number(i) +
           "@allotments.example>\n\nMinutes of the allotment committee: the " + words.at(i % words.size()) +
           " and " + words.at((i + 3) % words.size()) +
           " rota, compost bays, shed keys and the hedgerow survey.\nFrom the secretary, with thanks.\n";
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

class TestLearnFromFolders final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void commandLineUsage_data();
    void commandLineUsage();
    void learnedFoldersDecideAPoll();
};

void TestLearnFromFolders::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb"));
    SKIP_WITHOUT_PEERS(able, "needs dovecot and Xvfb");
}

void TestLearnFromFolders::commandLineUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("no path") << QStringList{"--learn-spam"} << 2 << QByteArray("Usage: postwarden");
    QTest::newRow("two commands") << QStringList{"--learn-spam", "a", "--classify"} << 2
                                  << QByteArray("Usage: postwarden");
    QTest::newRow("missing folder") << QStringList{"--learn-good", "/nonexistent/mail"} << 1
                                    << QByteArray("no longer exists. Nothing was learned.");
    QTest::newRow("a folder that is no Maildir")
        << QStringList{"--learn-good", "/"} << 1 << QByteArray("is neither an mbox file nor a Maildir");
    QTest::newRow("classify a folder")
        << QStringList{"--classify", "/"} << 1 << QByteArray("could not be read");
}

// Faults are told on the error channel with a failing exit code, and leave no settings.
void TestLearnFromFolders::commandLineUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    program.copyShippedFiles();
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess command;
    command.setProcessEnvironment(noDisplay);
    command.start(program.executable(), arguments);
    QVERIFY(command.waitForFinished(60000));
    QCOMPARE(command.exitCode(), exitCode);
    QVERIFY2(command.readAllStandardError().contains(err), qPrintable(arguments.join(u' ')));
    QVERIFY(!QFile::exists(program.env.path(QStringLiteral("config.dat"))));
    QVERIFY(!QFile::exists(program.env.path(QStringLiteral("postwarden.ini"))));
}

void TestLearnFromFolders::learnedFoldersDecideAPoll() {
    XvfbDisplay display;
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    program.copyShippedFiles();

    // A Maildir of spam and an mbox of good mail, the way mail programs keep them.
    QTemporaryDir folders;
    const QString maildir = folders.filePath(QStringLiteral("Spam"));
    QVERIFY(QDir().mkpath(maildir + QStringLiteral("/cur")) &&
            QDir().mkpath(maildir + QStringLiteral("/new")) &&
            QDir().mkpath(maildir + QStringLiteral("/tmp")));
    const int taught = 30;
    for (int i = 0; i < taught; ++i) {
        QVERIFY(writeFile(maildir + QStringLiteral("/%1/%2.M1P1.host:2,S").arg(i % 3 ? "cur" : "new").arg(i),
                          spamLike(i)));
    }
    QByteArray mbox;
    for (int i = 0; i < taught; ++i) {
        QByteArray quoted = goodLike(i);
        quoted.replace("\nFrom ", "\n>From ");
        mbox += "From secretary@allotments.example Mon Jan  1 00:00:00 2024\n" + quoted + "\n";
    }
    const QString mboxPath = folders.filePath(QStringLiteral("Garden.mbox"));
    QVERIFY(writeFile(mboxPath, mbox));

    // No display: the commands make no window.
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const auto runCommand = [&](const QStringList& arguments) {
        QProcess command;
        command.setProcessEnvironment(noDisplay);
        command.start(program.executable(), arguments);
        command.waitForFinished(120000);
        return std::make_pair(command.exitCode(), command.readAllStandardOutput());
    };
    auto learnt = runCommand({QStringLiteral("--learn-spam"), maildir});
    QCOMPARE(learnt.first, 0);
    QCOMPARE(
        learnt.second,
        QStringLiteral("%1 messages from \"%2\" were learned as spam.\n").arg(taught).arg(maildir).toUtf8());
    learnt = runCommand({QStringLiteral("--learn-good"), mboxPath});
    QCOMPARE(learnt.first, 0);
    QCOMPARE(learnt.second, QStringLiteral("%1 messages from \"%2\" were learned as good mail.\n")
                                .arg(taught)
                                .arg(mboxPath)
                                .toUtf8());
    // The counts are all they touched.
    QVERIFY(QFile::exists(program.env.path(QStringLiteral("tokens.db"))));
    for (const char* name : {"config.dat", "postwarden.ini", "Postwarden.mdb", "stats.dat"})
        QVERIFY2(!QFile::exists(program.env.path(QString::fromLatin1(name))), name);

    // Messages never learned, of each kind.
    const QString newSpam = folders.filePath(QStringLiteral("new-spam.eml"));
    const QString newGood = folders.filePath(QStringLiteral("new-good.eml"));
    QVERIFY(writeFile(newSpam, spamLike(taught + 1)));
    QVERIFY(writeFile(newGood, goodLike(taught + 1)));
    const auto spamVerdict = runCommand({QStringLiteral("--classify"), newSpam});
    QCOMPARE(spamVerdict.first, 0);
    QVERIFY2(spamVerdict.second.startsWith("spam "), spamVerdict.second.constData());
    QVERIFY(spamVerdict.second.mid(5).trimmed().toDouble() >= 0.9);
    const auto goodVerdict = runCommand({QStringLiteral("--classify"), newGood});
    QVERIFY2(goodVerdict.second.startsWith("good "), goodVerdict.second.constData());

    // Then a poll: two new messages of each kind wait on dovecot.
    DovecotServer dovecot;
    for (int i = 0; i < 2; ++i) {
        dovecot.addMessage(spamLike(taught + 10 + i), QStringLiteral("spam%1").arg(i));
        dovecot.addMessage(goodLike(taught + 10 + i), QStringLiteral("good%1").arg(i));
    }
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
    // Settings under which the chain's own tests pass both kinds: the learned stage decides.
    AppConfig config = ExecutableRig::settingsFor(dovecot);
    config.wordsThreshold = 30000;
    config.filterScripts = false;
    config.filterOffsite = false;
    QVERIFY(program.prepare(config));

    QVERIFY2(display.start(QStringLiteral("1024x768x24")), "Xvfb gave no display");
    QVERIFY(program.start(display.environment()));

    const QStringList rejected{QStringLiteral("[LEARNED]Zorblax flimflam bargain %1").arg(taught + 10),
                               QStringLiteral("[LEARNED]Zorblax flimflam bargain %1").arg(taught + 11)};
    const QStringList pending{QStringLiteral("Allotment committee minutes %1").arg(taught + 10),
                              QStringLiteral("Allotment committee minutes %1").arg(taught + 11)};
    QTRY_COMPARE_WITH_TIMEOUT(topicsOf(program, QStringLiteral("RejectedEmail")).size() +
                                  topicsOf(program, QStringLiteral("PendingEmail")).size(),
                              4, 60000);
    QCOMPARE(topicsOf(program, QStringLiteral("RejectedEmail")), rejected);
    QCOMPARE(topicsOf(program, QStringLiteral("PendingEmail")), pending);
    QVERIFY(dovecot.remaining().isEmpty());

    QVERIFY(program.terminate());
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLearnFromFolders)
#include "tst_learnfromfolders.moc"
