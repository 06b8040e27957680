// A retrieval killed at random moments loses nothing: every message is still on the server or
// complete in the spool folder (or already filed), and no "*.txt" spool file is half written.
//
// The test runs itself as the retrieving process: with POSTWARDEN_FETCH_ONCE set to a program
// directory it performs one retrieval there and exits.

#include "application/UpstreamPoll.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/modUpstream.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "support/DovecotServer.h"
#include "support/ScriptedMessageBoxes.h"
#include "utilities/LogFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace postwarden;
using namespace postwarden::test;

namespace {
// The variable carries the whole job, joined by '|': program directory, host, port, user, password
// and, if present, "leave" or "delete". No field may contain a '|' itself, or the later ones would
// shift. Its mere presence makes main act as the retrieving process.
constexpr char fetchOnceVariable[] = "POSTWARDEN_FETCH_ONCE";

// Files a spool file the way the store does: one rename out of the spool folder.
void fileAway(const ProgramDirectory& dir, const QString& spoolPath) {
    QDir().mkpath(dir.file(QStringLiteral("filed")));
    // QFile::rename does not overwrite: if the name is already taken in filed, the file stays in
    // the spool folder, which the tests read as well.
    QFile::rename(spoolPath, dir.file(QStringLiteral("filed/")) + QFileInfo(spoolPath).fileName());
}

// The parameters are pointers because the coroutine may resume after its caller has returned; both
// objects live in runFetchOnce until the event loop ends.
QCoro::Task<> fetchOnce(UpstreamPoll* upstream, const ProgramDirectory* dir) {
    const UpstreamPoll::Result result = co_await upstream->pollUpstream();
    if (result.fileNow) {
        for (const QString& path : result.spooled)
            fileAway(*dir, path);
    }
    QCoreApplication::exit(result.inOrder ? 0 : 1);
}

// The exit code tells the parent how the retrieval went: 0 in order, 1 not in order, 2 stopped by
// the 60-second timer, 3 too few fields. The parent waits up to 90 seconds, longer than that
// timer, so a stuck child ends by itself first.
int runFetchOnce(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList target = QString::fromLocal8Bit(qgetenv(fetchOnceVariable)).split(QLatin1Char('|'));
    if (target.size() < 5)
        return 3;
    const ProgramDirectory dir(target.at(0));
    QDir().mkpath(dir.spoolFolder());
    SystemClock clock;
    LogFile log(dir, clock);
    PollSchedule polling;
    Setup setup(dir, clock, log, polling);
    setup.config.pop3Server = target.at(1);
    setup.config.pop3UpstreamPort = target.at(2);
    setup.config.userName = target.at(3);
    setup.config.password = target.at(4);
    setup.config.maxNewEmails = noEmailLimit;
    // value(5) gives an empty string when the sixth field is absent, so a job of five fields
    // deletes the mail it fetched.
    setup.more.leaveMailOnServer = target.value(5) == QStringLiteral("leave");
    ScriptedMessageBoxes boxes;
    MonitorModel monitor;
    modUpstream upstream({dir, log, setup, clock, monitor});
    using std::chrono::milliseconds;
    upstream.setDeadlines({milliseconds(5000), milliseconds(5000), milliseconds(5000), milliseconds(5000)});
    // However the server behaves, this process ends.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
    UpstreamPoll poller({upstream, boxes, polling});
    // The poll starts from inside the event loop because QCoreApplication::exit has no effect
    // before exec; a poll that ended earlier would leave the process waiting for the 60-second
    // timer. The returned Task can be dropped, as a QCoro coroutine starts at once and runs on
    // without it.
    QTimer::singleShot(0, &app, [&poller, &dir] { fetchOnce(&poller, &dir); });
    return QCoreApplication::exec();
}

// Starts this program as a retrieval in `dir` against the server.
void startFetching(QProcess& child, const ProgramDirectory& dir, const DovecotServer& server, bool leave) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(fetchOnceVariable),
                       QStringList{dir.path(), server.host(), QString::number(server.port()), server.user(),
                                   server.password(),
                                   leave ? QStringLiteral("leave") : QStringLiteral("delete")}
                           .join(QLatin1Char('|')));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
}

// A folder that does not exist yet yields an empty list, which is what happens with filed before
// the first message is filed.
QList<QByteArray> contentsOf(const QString& folder, const QString& pattern) {
    QList<QByteArray> out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({pattern}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            out.append(file.readAll());
    }
    return out;
}
} // namespace

class TestCrashSafety final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void killedAtRandomMoments() {
        if (!DovecotServer::isInstalled() && qgetenv("CI") != "true")
            QSKIP("dovecot is not installed; scripts/setup.sh installs it");
        DovecotServer server;
        QHash<QString, QByteArray> answerOf; // label -> the server's RETR answer
        int nextCorpus = 0;
        const auto refill = [&] {
            nextCorpus += server.addCorpus(QStringLiteral("ham"), 15, nextCorpus);
            const QStringList labels = server.remaining();
            const QList<QByteArray> answers = server.retrAnswers();
            QCOMPARE(answers.size(), labels.size());
            for (int i = 0; i < labels.size(); ++i)
                answerOf.insert(labels.at(i), answers.at(i));
        };
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        refill();

        QTemporaryDir programDir;
        const ProgramDirectory dir(programDir.path());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(fetchOnceVariable),
                           QStringList{dir.path(), server.host(), QString::number(server.port()),
                                       server.user(), server.password()}
                               .join(QLatin1Char('|')));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        // One undisturbed run tells how long a retrieval takes here.
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(90000));
        QCOMPARE(child.exitCode(), 0);
        qint64 wholeRun = std::max<qint64>(clock.elapsed(), 50);

        int killed = 0;
        // At least 50 retrievals are cut short; some run to their end between them. A run that
        // ends before its kill tells how long one takes now, as the machine's load changes.
        for (int round = 0; killed < 50 && round < 200; ++round) {
            if (server.remaining().size() < 8)
                refill();
            clock.restart();
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted(10000));
            const int delay = int(QRandomGenerator::global()->bounded(wholeRun + wholeRun / 4));
            if (!child.waitForFinished(delay)) {
                child.kill();
                ++killed;
                QVERIFY(child.waitForFinished(90000));
            } else {
                wholeRun = std::max<qint64>(std::min(wholeRun, clock.elapsed()), 50);
            }

            const QSet<QByteArray> known(answerOf.cbegin(), answerOf.cend());
            QSet<QByteArray> safe;
            for (const QByteArray& content : contentsOf(dir.spoolFolder(), QStringLiteral("*.txt"))) {
                if (content.isEmpty())
                    continue;
                QVERIFY2(known.contains(content), "a spool file holds less or more than one whole message");
                safe.insert(content);
            }
            for (const QByteArray& content :
                 contentsOf(dir.file(QStringLiteral("filed")), QStringLiteral("*")))
                safe.insert(content);
            const QStringList onServer = server.remaining();
            for (auto it = answerOf.cbegin(); it != answerOf.cend(); ++it) {
                QVERIFY2(onServer.contains(it.key()) || safe.contains(it.value()),
                         qPrintable(QStringLiteral("lost in round %1: %2").arg(round).arg(it.key())));
            }
        }
        QVERIFY2(killed >= 50, qPrintable(QStringLiteral("only %1 retrievals were killed").arg(killed)));
    }

    // A poll of 50 messages killed at random moments, 30 times, then let run to its end: every
    // message is filed exactly once, whether mail is deleted or left on the server.
    void everyMessageFiledOnce_data() {
        QTest::addColumn<bool>("leave");
        QTest::newRow("mail deleted on the server") << false;
        QTest::newRow("mail left on the server") << true;
    }

    void everyMessageFiledOnce() {
        QFETCH(bool, leave);
        if (!DovecotServer::isInstalled() && qgetenv("CI") != "true")
            QSKIP("dovecot is not installed; scripts/setup.sh installs it");
        DovecotServer server;
        QCOMPARE(server.addCorpus(QStringLiteral("ham"), 50, 300), 50);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QList<QByteArray> answers = server.retrAnswers();
        QCOMPARE(answers.size(), 50);

        QTemporaryDir programDir;
        const ProgramDirectory dir(programDir.path());
        QProcess child;
        // A run that is not killed, in a directory of its own and leaving the mail on the
        // server, tells how long a poll takes here.
        qint64 wholeRun = 0;
        {
            QTemporaryDir probeDir;
            const ProgramDirectory probe(probeDir.path());
            QElapsedTimer clock;
            clock.start();
            startFetching(child, probe, server, true);
            QVERIFY(child.waitForFinished(90000));
            QCOMPARE(child.exitCode(), 0);
            wholeRun = std::max<qint64>(clock.elapsed(), 50);
        }

        int killed = 0;
        // A run that ends before its kill tells how long one takes now: less as the mail is
        // fetched, and as the machine's load changes.
        QElapsedTimer clock;
        for (int round = 0; killed < 30 && round < 200; ++round) {
            clock.start();
            startFetching(child, dir, server, leave);
            QVERIFY(child.waitForStarted(10000));
            const int delay = int(QRandomGenerator::global()->bounded(wholeRun + wholeRun / 4));
            if (!child.waitForFinished(delay)) {
                child.kill();
                ++killed;
                QVERIFY(child.waitForFinished(90000));
            } else {
                wholeRun = std::max<qint64>(std::min(wholeRun, clock.elapsed()), 50);
            }
        }
        QCOMPARE(killed, 30);
        startFetching(child, dir, server, leave);
        QVERIFY(child.waitForFinished(90000));
        QCOMPARE(child.exitCode(), 0);

        QList<QByteArray> filed = contentsOf(dir.file(QStringLiteral("filed")), QStringLiteral("*"));
        for (const QByteArray& content : contentsOf(dir.spoolFolder(), QStringLiteral("*.txt"))) {
            if (!content.isEmpty())
                filed.append(content);
        }
        for (int i = 0; i < answers.size(); ++i)
            QVERIFY2(
                filed.count(answers.at(i)) == 1,
                qPrintable(
                    QStringLiteral("message %1 filed %2 times").arg(i + 1).arg(filed.count(answers.at(i)))));
        QCOMPARE(filed.size(), 50);
        QCOMPARE(server.remaining().size(), leave ? 50 : 0);
    }
};

// The choice comes before the QCoreApplication is made, because runFetchOnce creates its own and a
// process may hold only one.
int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsSet(fetchOnceVariable))
        return runFetchOnce(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafety.moc"
