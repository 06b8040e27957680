// The real postwarden executable, started as a user would under Xvfb in its own program
// directory with prepared settings: it fetches from dovecot at start-up and serves the
// accepted mail to poplib.

#include "store/CreateDB.h"
#include "store/SenderLists.h"
#include "support/DovecotServer.h"
#include "support/ExecutableRig.h"
#include "support/MailFiles.h"
#include "support/PeerProcess.h"
#include "support/XvfbDisplay.h"

#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");

} // namespace

class TestExecutableRoad final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void servesWhatItFetchedAtStartUp();
};

void TestExecutableRoad::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(python) &&
                      PeerProcess::hasTool(QStringLiteral("Xvfb"));
    SKIP_WITHOUT_PEERS(able, "needs dovecot, /usr/bin/python3 and Xvfb");
}

void TestExecutableRoad::servesWhatItFetchedAtStartUp() {
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 3, 10), 3);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));
    QTemporaryDir reference;
    auto direct = PeerProcess::poplib(dovecot.port(), dovecot.user(), dovecot.password(), reference.path());
    QVERIFY2(direct.finished && direct.exitCode == 0, direct.err.constData());
    const QList<QByteArray> held = MailFiles::filesOf(reference.path());
    QCOMPARE(held.size(), 3);

    // The program directory: the executable, its shipped files, settings, the blocklist zones as
    // shipped and a store that trusts the senders, so that no first-run question is asked.
    XvfbDisplay display;
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    program.copyShippedFiles();
    const AppConfig config = ExecutableRig::settingsFor(dovecot);
    const quint16 localPort = config.pop3LocalPort.toUShort();
    program.writeSettings(config);
    {
        TestEnvironment& env = program.env;
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
        for (const QByteArray& message : held)
            QVERIFY(SenderLists(store).addToWhiteList(MailFiles::senderOf(message), QString()));
    }

    QVERIFY2(display.start(QStringLiteral("1024x768x24")), "Xvfb gave no display");
    QVERIFY(program.start(display.environment()));

    QTemporaryDir collected;
    const auto collectAll = [&] {
        auto run = PeerProcess::poplib(localPort, dovecot.user(), dovecot.password(), collected.path());
        return run.exitCode == 0 && run.out.startsWith("STAT 3 ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(collectAll(), 60000);
    const QList<QByteArray> got = MailFiles::filesOf(collected.path());
    QCOMPARE(got.size(), 3);
    for (const QByteArray& message : held)
        QVERIFY(got.contains(message));
    QVERIFY(dovecot.remaining().isEmpty());

    QVERIFY(program.terminate());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.env.logText().contains("Operator initiated shutdown.\r\n"));
}

QTEST_GUILESS_MAIN(TestExecutableRoad)
#include "tst_executableroad.moc"
