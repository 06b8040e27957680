// The real postwarden executable on a full disk: no settings file is harmed, at start-up or at
// shutdown, and the mail store is never taken for damaged.

#include "settings/AppConfig.h"
#include "settings/ConfigFile.h"
#include "support/FullDisk.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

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
    return ConfigFile::encode(config, "plain secret");
}

} // namespace

class TestFullDisk final : public QObject {
    Q_OBJECT

    // Runs the program in `folder` until its log says it started, then ends it with SIGTERM.
    static bool runOnce(const QString& folder, const QString& log) {
        const qint64 logged = QFileInfo(log).size();
        QProcess program;
        program.setProgram(folder + QStringLiteral("/postwarden"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // In the sanitizer build the program is ended while its start-up poll may still wait for
        // the server; the frames of that unfinished retrieval are reported as leaks at the exit.
        // This test is about the files, so the leak check is left to the other tests.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(env);
        QSignalSpy finished(&program, &QProcess::finished);
        program.start();
        const auto logTail = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.seek(logged) ? file.readAll() : QByteArray();
        };
        bool started = false;
        for (int i = 0; i < 200 && !started && program.state() != QProcess::NotRunning; ++i) {
            QTest::qWait(100);
            started = logTail().contains("Program start.\r\n");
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
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
