// The real postwarden executable on a full disk: no settings file is harmed, at start-up, at
// shutdown or during a poll, no mail is lost, and the mail store is never taken for damaged. A
// save from the Tools dialog on a full disk leaves every settings file as it was.

#include "application/OnlineHelp.h"
#include "application/ToolsActions.h"
#include "filtering/ResearcherPanes.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "settings/AppConfig.h"
#include "settings/ConfigFile.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "store/CreateDB.h"
#include "support/DovecotServer.h"
#include "support/FullDisk.h"
#include "support/PeerProcess.h"
#include "support/RecordingOpener.h"
#include "support/ScriptedMessageBoxes.h"
#include "utilities/AutostartEntry.h"
#include "utilities/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <functional>

using namespace postwarden;
using namespace postwarden::test;

namespace {

// An older config.dat, with the password in the clear: start-up seals it.
QByteArray plainConfig() {
    AppConfig config;
    config.pop3Server = QStringLiteral("pop.invalid");
    config.userName = QStringLiteral("ann");
    // Held by nothing, but a 30-minute interval and no reachable server keep it quiet.
    config.checkInterval = 30;
    // Local ports of its own, the same in every write: another program (a test, the user's own
    // mail server) may hold the well-known ones, and would bring a box of its own.
    static const quint16 pop3 = PeerProcess::freePort();
    static const quint16 smtp = PeerProcess::freePort();
    config.pop3LocalPort = QString::number(pop3);
    config.smtpLocalPort = QString::number(smtp);
    return ConfigFile::encode(config, "plain secret");
}

// The subjects ("note 7") of every message the store files, in any table.
QSet<QString> storedSubjects(const QString& store) {
    QSet<QString> subjects;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(store);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            for (const char* table : {"ValidEmail", "RejectedEmail", "PendingEmail"}) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("SELECT Topic FROM %1").arg(QLatin1String(table)))) {
                    while (query.next())
                        subjects.insert(query.value(0).toString());
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return subjects;
}

// The subjects of the messages waiting in the spool folder.
QSet<QString> spooledSubjects(const QString& folder) {
    QSet<QString> subjects;
    const QRegularExpression subject(QStringLiteral("\r\nSubject: ([^\r]*)\r\n"));
    const QDir spool(folder);
    for (const QString& name : spool.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        QFile file(spool.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            subjects.insert(subject.match(QString::fromLatin1(file.readAll())).captured(1));
    }
    return subjects;
}

// The boxes the program showed, as its log tells them.
QByteArrayList boxesIn(const QByteArray& log) {
    QByteArrayList boxes;
    for (const QByteArray& line : log.split('\n')) {
        if (line.startsWith("Message box: "))
            boxes.append(line.trimmed());
    }
    return boxes;
}

QByteArray logSince(const QString& log, qint64 from) {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) && file.seek(from) ? file.readAll() : QByteArray();
}

} // namespace

class TestFullDisk final : public QObject {
    Q_OBJECT

    // Runs the program in `folder` until its log says it started and `until` holds, then ends it
    // with SIGTERM.
    static bool runOnce(const QString& folder, const QString& log,
                        const std::function<bool(const QByteArray&)>& until = {}) {
        const qint64 logged = QFileInfo(log).size();
        QProcess program;
        program.setProgram(folder + QStringLiteral("/postwarden"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        QSignalSpy finished(&program, &QProcess::finished);
        program.start();
        const auto logTail = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.seek(logged) ? file.readAll() : QByteArray();
        };
        bool started = false;
        for (int i = 0; i < 600 && !started && program.state() != QProcess::NotRunning; ++i) {
            QTest::qWait(100);
            const QByteArray tail = logTail();
            started = tail.contains("Program start.\r\n") && (!until || until(tail));
        }
        if (!started)
            return false;
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        if (!finished.wait(20000))
            return false;
        return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0 &&
               logTail().contains("Operator initiated shutdown.\r\n");
    }

  private Q_SLOTS:
    void settingsSurviveAFullDisk() {
        const QString executable = QStringLiteral(POSTWARDEN_BINARY_DIR "/src/postwarden");
        FullDisk disk(QFileInfo(executable).size() + 4 * 1024 * 1024);
        QVERIFY(disk.isMounted());
        // The program directory is the executable's own folder. The log goes to another disk,
        // so that the test can read what the program did.
        QVERIFY(QFile::copy(executable, disk.file(QStringLiteral("postwarden"))));
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("log.txt"));
        QVERIFY(QFile(log).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(log, disk.file(QStringLiteral("log.txt"))));

        // A first run with room makes every file: the key, the zones, the word lists, the store
        // and the statistics. Then the password goes back into config.dat in the clear.
        const auto writeConfig = [&] {
            QFile config(disk.file(QStringLiteral("config.dat")));
            return config.open(QIODevice::WriteOnly) && config.write(plainConfig()) == plainConfig().size();
        };
        QVERIFY(writeConfig());
        QVERIFY(runOnce(disk.path(), log));
        QVERIFY(writeConfig());
        const QStringList skip = {QStringLiteral("log.txt"), QStringLiteral("*-wal"), QStringLiteral("*-shm"),
                                  QStringLiteral(".filler")};
        const auto before = FullDisk::snapshot(disk.path(), skip);
        for (const char* name :
             {"config.dat", "config.key", "stats.dat", "BLs.dat", "near.txt", "single.txt", "Postwarden.mdb"})
            QVERIFY2(before.contains(QLatin1String(name)), name);

        // Full: start-up cannot seal the password, shutdown cannot save the statistics and zones.
        QVERIFY(disk.fill());
        const qint64 logged = QFileInfo(log).size();
        QVERIFY(runOnce(disk.path(), log));
        const auto after = FullDisk::snapshot(disk.path(), skip);
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly) && logFile.seek(logged));
        const QByteArray text = logFile.readAll();
        logFile.close();
        QVERIFY2(!text.contains("is now sealed"), text.constData());
        QVERIFY2(text.contains("config.dat could not be written (writing: No space left on device); the old "
                               "file was kept as it was."),
                 text.constData());
        QVERIFY2(text.contains("stats.dat could not be written"), text.constData());
        QVERIFY2(text.contains("BLs.dat could not be written"), text.constData());
        QVERIFY2(!text.contains("was renamed to"), text.constData());
        // One notice for the one full disk, whichever file tripped on it first; the unknown server
        // has a box of its own.
        QByteArrayList boxes = boxesIn(text);
        boxes.removeIf([](const QByteArray& box) { return box.contains("POP3 server: pop.invalid"); });
        QVERIFY2(boxes.size() == 1 && boxes.first().contains("could not save config.dat"),
                 boxes.join('\n').constData());

        // With room again, the next start is normal: the password is sealed now, and nothing
        // was set aside.
        disk.makeRoom();
        const qint64 second = QFileInfo(log).size();
        QVERIFY(runOnce(disk.path(), log));
        QVERIFY(logFile.open(QIODevice::ReadOnly) && logFile.seek(second));
        const QByteArray next = logFile.readAll();
        QVERIFY2(next.contains("is now sealed"), next.constData());
        QVERIFY2(!next.contains("corrupted") && !next.contains("could not be"), next.constData());
        const auto last = FullDisk::snapshot(disk.path(), skip);
        QCOMPARE(last.keys(), before.keys());
        QVERIFY(last.value(QStringLiteral("config.dat")) != before.value(QStringLiteral("config.dat")));
        QCOMPARE(last.value(QStringLiteral("config.key")), before.value(QStringLiteral("config.key")));
    }

    // The disk is full while a poll fetches mail: what could not be written stays on the server,
    // what was spooled stays in the spool folder, and the user is told once, not at every
    // message nor at every file that trips on the disk. With room again, the next start fetches
    // and files every message.
    void mailSurvivesAFullDiskDuringAPoll_data() {
        QTest::addColumn<qint64>("room");
        // The last failure the poll runs into, after the spool's box.
        QTest::addColumn<QByteArray>("lastFailure");
        // The poll's report reads the store, and fails.
        QTest::newRow("no room") << qint64(0) << QByteArray("Postwarden.mdb cannot be used now");
        // A few messages are spooled, and cannot be filed.
        QTest::newRow("room for a few messages") << qint64(60000) << QByteArray("Could not file ");
    }
    void mailSurvivesAFullDiskDuringAPoll() {
        QFETCH(qint64, room);
        QFETCH(QByteArray, lastFailure);
        if (!DovecotServer::isInstalled()) {
            if (PeerProcess::inCI())
                QFAIL("needs dovecot");
            QSKIP("needs dovecot");
        }
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
        const QString executable = QStringLiteral(POSTWARDEN_BINARY_DIR "/src/postwarden");
        FullDisk disk(QFileInfo(executable).size() + 4 * 1024 * 1024);
        QVERIFY(disk.isMounted());
        QVERIFY(QFile::copy(executable, disk.file(QStringLiteral("postwarden"))));
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("log.txt"));
        QVERIFY(QFile(log).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(log, disk.file(QStringLiteral("log.txt"))));
        {
            // Settings that reach the server, no blocklist zones, and a store, so that no
            // first-run question waits.
            const ProgramDirectory dir(disk.path());
            SystemClock clock;
            LogFile logFile(dir, clock);
            PollSchedule polling;
            Setup setup(dir, clock, logFile, polling);
            AppConfig& config = setup.config;
            config.pop3Server = dovecot.host();
            config.pop3UpstreamPort = QString::number(dovecot.port());
            config.userName = dovecot.user();
            config.password = dovecot.password();
            config.pop3LocalPort = QString::number(PeerProcess::freePort());
            config.smtpLocalPort = QString::number(PeerProcess::freePort());
            config.checkInterval = 30;
            QFile file(disk.file(QStringLiteral("config.dat")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ConfigFile::encode(config, config.password.toLatin1()));
            file.close();
            CreateDB store({dir, logFile, setup, clock});
            QVERIFY(store.openDatabase());
        }
        // A first run with room seals the password and makes every other file.
        QVERIFY(runOnce(disk.path(), log));

        constexpr int count = 12;
        QSet<QString> all;
        for (int i = 0; i < count; ++i) {
            const QString subject = QStringLiteral("note %1").arg(i);
            all.insert(subject);
            dovecot.addMessage("From: sender" + QByteArray::number(i) + "@example.org\r\nSubject: " +
                                   subject.toLatin1() + "\r\n\r\n" + QByteArray(6000, 'w') + "\r\n",
                               subject);
        }
        const QStringList settings = {QStringLiteral("config.dat"), QStringLiteral("config.key"),
                                      QStringLiteral("stats.dat"),  QStringLiteral("BLs.dat"),
                                      QStringLiteral("near.txt"),   QStringLiteral("single.txt")};
        const auto before = FullDisk::snapshot(disk.path());
        for (const QString& name : settings)
            QVERIFY2(before.contains(name), qPrintable(name));

        QVERIFY(disk.fill(room));
        const qint64 logged = QFileInfo(log).size();
        // The other failures come after the spool's box: the program runs until they happened.
        QVERIFY(runOnce(disk.path(), log, [&lastFailure](const QByteArray& tail) {
            return tail.contains("Message box: A message could not be ") && tail.contains(lastFailure);
        }));
        const QByteArray text = logSince(log, logged);
        // Told once, not once for each message nor once for each file that tripped on the full disk:
        // the spool's failure, and nothing of the store when the poll's report cannot read it.
        const QByteArrayList boxes = boxesIn(text);
        QVERIFY2(boxes.size() == 1 && boxes.first().contains(
                                          "could not be saved in the spool folder: No space left on device"),
                 boxes.join('\n').constData());
        QVERIFY2(!text.contains("was renamed to"), text.constData());
        const auto after = FullDisk::snapshot(disk.path());
        for (const QString& name : settings)
            QVERIFY2(after.value(name) == before.value(name), qPrintable(name));
        // Every message is still on the server, in the spool folder or in the store.
        const QString storePath = disk.file(QStringLiteral("Postwarden.mdb"));
        const QString spoolPath = disk.file(QStringLiteral("incoming"));
        const QStringList remaining = dovecot.remaining();
        QVERIFY(!remaining.isEmpty());
        QCOMPARE(QSet<QString>(remaining.cbegin(), remaining.cend()) + spooledSubjects(spoolPath) +
                     storedSubjects(storePath),
                 all);

        // With room again the next start files whatever was spooled, and the poll the rest.
        disk.makeRoom();
        const qint64 second = QFileInfo(log).size();
        QVERIFY(runOnce(disk.path(), log, [&](const QByteArray&) {
            return dovecot.remaining().isEmpty() && storedSubjects(storePath) == all;
        }));
        const QByteArray next = logSince(log, second);
        QVERIFY2(boxesIn(next).isEmpty(), boxesIn(next).join('\n').constData());
        QVERIFY(spooledSubjects(spoolPath).isEmpty());
    }

    // "Exit" in the Tools dialog on a full disk: every settings file stays as it was, and one box
    // says so.
    void toolsSaveOnAFullDisk() {
        FullDisk disk(1024 * 1024);
        QVERIFY(disk.isMounted());
        const ProgramDirectory dir(disk.path());
        SystemClock clock;
        QTemporaryDir logDir;
        QVERIFY(
            QFile::link(logDir.filePath(QStringLiteral("log.txt")), disk.file(QStringLiteral("log.txt"))));
        LogFile log(dir, clock);
        PollSchedule polling;
        Setup setup(dir, clock, log, polling);
        setup.loadZoneLists();
        ScriptedMessageBoxes boxes;
        setup.notify = [&boxes](const SettingsNotice& notice) {
            boxes.tell(notice.fileName + QStringLiteral(" could not be saved"), {},
                       MessageBoxes::Icon::Warning);
        };
        RecordingOpener opener;
        OnlineHelp help(boxes, opener, dir);
        ResearcherPanes panes;
        const AutostartEntry autostart(disk.file(QStringLiteral("autostart")));
        ToolsActions tools({setup, help, panes, boxes, autostart, disk.file(QStringLiteral("postwarden"))});

        setup.config.pop3Server = QStringLiteral("pop.example.org");
        setup.config.password = QStringLiteral("secret");
        setup.form.pop3Server = setup.config.pop3Server;
        setup.form.password = setup.config.password;
        QVERIFY(setup.saveSettings());
        const auto before =
            FullDisk::snapshot(disk.path(), {QStringLiteral(".filler"), QStringLiteral("log.txt")});
        for (const char* name : {"config.dat", "config.key", "stats.dat", "BLs.dat", "postwarden.ini"})
            QVERIFY2(before.contains(QLatin1String(name)), name);

        // The form, the second settings file and the zones change; the statistics are written again
        // as they are.
        tools.open();
        QVERIFY(disk.fill());
        setup.form.userName = QStringLiteral("someone.else");
        setup.form.leaveMailOnServer = !setup.form.leaveMailOnServer;
        QVERIFY(tools.addZone(QStringLiteral("list.example.net")));
        QVERIFY(!tools.exit());
        const auto after =
            FullDisk::snapshot(disk.path(), {QStringLiteral(".filler"), QStringLiteral("log.txt")});
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY2(boxes.texts().size() == 1, qPrintable(boxes.texts().join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
