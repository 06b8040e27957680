// The real postwarden executable, started as a user would start it, ends in order on SIGTERM.

#include "settings/ConfigFile.h"
#include "support/PeerProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace postwarden;

class TestExecutable final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void startsAndEndsInOrderOnSigterm_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void startsAndEndsInOrderOnSigterm() {
        QFETCH(int, signalNumber);
        QTemporaryDir dir;
        // The program directory is the executable's own folder.
        const QString exe = dir.filePath(QStringLiteral("postwarden"));
        QVERIFY(QFile::copy(QStringLiteral(POSTWARDEN_BINARY_DIR "/src/postwarden"), exe));
        AppConfig config;
        config.pop3Server = QStringLiteral("pop.invalid");
        // Held by nothing, but a 30-minute interval and no reachable server keep it quiet.
        config.checkInterval = 30;
        // Local ports of its own: the well-known ones may be held by another program.
        config.pop3LocalPort = QString::number(test::PeerProcess::freePort());
        config.smtpLocalPort = QString::number(test::PeerProcess::freePort());
        QFile settings(dir.filePath(QStringLiteral("config.dat")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(ConfigFile::encode(config, {}));
        settings.close();

        QProcess program;
        program.setProgram(exe);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start();
        QVERIFY(program.waitForStarted(10000));
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("BLs.dat"))), 20000);

        ::kill(static_cast<pid_t>(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QByteArray text = logFile.readAll();
        QVERIFY2(text.contains("v.1.1.78 pop.invalid\r\nProgram start.\r\n"), text.constData());
        QVERIFY2(text.contains("Operator initiated shutdown.\r\n"), text.constData());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("stats.dat"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("incoming"))).isDir());
    }
};

QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
