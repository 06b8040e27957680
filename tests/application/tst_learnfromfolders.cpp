// The real postwarden executable taught from mail folders on the command line, with no window
// and no settings: --learn-spam on a Maildir, --learn-good on an mbox, --classify on single
// messages. Then it runs as a user starts it and polls dovecot: mail like the learned spam is
// rejected "[LEARNED]", mail like the good mail waits for the user.

#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <csignal>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");

// The topics of a table, read on a connection of the test's own; nothing while the file is busy.
QStringList topicsOf(const QString& database, const QString& table) {
    const QString name = QUuid::createUuid().toString();
    QStringList topics;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT Topic FROM ") + table)) {
                while (query.next())
                    topics << query.value(0).toString();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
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

  private:
    QString copyProgram(TestEnvironment& env);
};

void TestLearnFromFolders::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb"));
    if (!able) {
        if (PeerProcess::inCI())
            QFAIL("needs dovecot and Xvfb");
        QSKIP("needs dovecot and Xvfb");
    }
}

QString TestLearnFromFolders::copyProgram(TestEnvironment& env) {
    const QString exe = env.path(QStringLiteral("postwarden"));
    const QDir built(QStringLiteral(POSTWARDEN_BINARY_DIR "/src"));
    if (!QFile::copy(built.filePath(QStringLiteral("postwarden")), exe))
        return {};
    for (const QString& name : built.entryList({QStringLiteral("*.txt")}, QDir::Files))
        QFile::copy(built.filePath(name), env.path(name));
    return exe;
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
    TestEnvironment env;
    const QString exe = copyProgram(env);
    QVERIFY(!exe.isEmpty());
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(noDisplay);
    program.start(exe, arguments);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(program.readAllStandardError().contains(err), qPrintable(arguments.join(u' ')));
    QVERIFY(!QFile::exists(env.path(QStringLiteral("config.dat"))));
    QVERIFY(!QFile::exists(env.path(QStringLiteral("postwarden.ini"))));
}

void TestLearnFromFolders::learnedFoldersDecideAPoll() {
    TestEnvironment env;
    const QString exe = copyProgram(env);
    QVERIFY(!exe.isEmpty());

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
        QProcess program;
        program.setProcessEnvironment(noDisplay);
        program.start(exe, arguments);
        program.waitForFinished(120000);
        return std::make_pair(program.exitCode(), program.readAllStandardOutput());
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
    QVERIFY(QFile::exists(env.path(QStringLiteral("tokens.db"))));
    for (const char* name : {"config.dat", "postwarden.ini", "Postwarden.mdb", "stats.dat"})
        QVERIFY2(!QFile::exists(env.path(QString::fromLatin1(name))), name);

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
    AppConfig config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 30;
    config.wordsThreshold = 30000;
    config.filterScripts = false;
    config.filterOffsite = false;
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));
    env.setup.zones.clear();
    env.setup.saveZoneLists();
    {
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
    }
    const QString database = env.path(QStringLiteral("Postwarden.mdb"));

    PeerProcess xvfb;
    const QString display = xvfb.startXvfb(QStringLiteral("1024x768x24"));
    QVERIFY2(!display.isEmpty(), "Xvfb gave no display");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    QVERIFY(program.waitForStarted(10000));
    const auto end = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            if (!program.waitForFinished(20000))
                program.kill();
        }
    });

    const QStringList rejected{QStringLiteral("[LEARNED]Zorblax flimflam bargain %1").arg(taught + 10),
                               QStringLiteral("[LEARNED]Zorblax flimflam bargain %1").arg(taught + 11)};
    const QStringList pending{QStringLiteral("Allotment committee minutes %1").arg(taught + 10),
                              QStringLiteral("Allotment committee minutes %1").arg(taught + 11)};
    QTRY_COMPARE_WITH_TIMEOUT(topicsOf(database, QStringLiteral("RejectedEmail")).size() +
                                  topicsOf(database, QStringLiteral("PendingEmail")).size(),
                              4, 60000);
    QCOMPARE(topicsOf(database, QStringLiteral("RejectedEmail")), rejected);
    QCOMPARE(topicsOf(database, QStringLiteral("PendingEmail")), pending);
    QVERIFY(dovecot.remaining().isEmpty());

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLearnFromFolders)
#include "tst_learnfromfolders.moc"
