// Retrieval against a real POP3 server: Debian's dovecot.

#include "retrieval/SpoolDisk.h"
#include "retrieval/UidlHistory.h"
#include "settings/IniSettings.h"
#include "settings/PollSchedule.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/RetrievalRig.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
// The machine's disk, which breaks the connection once a given number of messages is safely in
// the spool: the connection drops between the spool and QUIT.
class DroppingDisk final : public SpoolDisk {
  public:
    modUpstream* upstream = nullptr;
    int dropAfter = 0;

    bool syncFolder(const QString& folder) override {
        const bool synced = SpoolDisk::syncFolder(folder);
        if (++m_synced == dropAfter) {
            if (QTcpSocket* socket = upstream->upstream().socket())
                socket->abort();
        }
        return synced;
    }

  private:
    int m_synced = 0;
};
} // namespace

class TestUpstream final : public QObject {
    Q_OBJECT

    // Starts dovecot, or skips (fails under CI) when it is not installed.
    bool startServer(DovecotServer& server) {
        if (!DovecotServer::isInstalled() && qgetenv("CI") != "true") {
            QTest::qSkip("dovecot is not installed; scripts/setup.sh installs it", __FILE__, __LINE__);
            return false;
        }
        if (!server.start()) {
            QTest::qFail(qPrintable(server.errorText()), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

  private Q_SLOTS:
    // The connection drops once the messages are safely in the spool and in the history, before
    // any DELE is answered or QUIT sent: dovecot keeps all three. The next poll deletes them
    // without downloading them, and every message is filed exactly once.
    void dropBetweenSpoolAndQuit() {
        DovecotServer server;
        for (int n = 1; n <= 3; ++n)
            server.addMessage("From: a@example.com\r\nSubject: " + QByteArray::number(n) + "\r\n\r\nBody " +
                                  QByteArray::number(n) + ".\r\n",
                              QString::number(n));
        if (!startServer(server))
            return;
        RetrievalRig rig;
        rig.useServer(server.host(), server.port(), server.user(), server.password());
        rig.useShortDeadlines(10000);
        DroppingDisk disk;
        disk.upstream = &rig.upstream;
        disk.dropAfter = 1;
        rig.upstream.setSpoolDisk(disk);
        QVERIFY(rig.poll());
        QVERIFY2(!rig.lastResult, qPrintable(rig.monitor.upstreamText()));
        QCOMPARE(rig.filed.size(), 3);
        QVERIFY(QFile::exists(rig.env.path(UidlHistory::fileName())));

        QCOMPARE(server.remaining(), (QStringList{"1", "2", "3"}));
        rig.upstream.setSpoolDisk(SpoolDisk::system());
        const qsizetype before = rig.monitor.upstreamText().size();
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QCOMPARE(rig.filed.size(), 3);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(rig.filed.at(n - 1).content.contains("Body " + QByteArray::number(n) + "."));
        QVERIFY(server.remaining().isEmpty());
        const QString second = rig.monitor.upstreamText().mid(before);
        QCOMPARE(second.count(QStringLiteral("RETR ")), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(second.contains(QStringLiteral("DELE %1\r\n").arg(n)));
    }

    // With mail left on the server, 3 polls of 5 messages file 5 messages, and a sixth that
    // arrives between polls is filed once; nothing is deleted. With "Remove from the server
    // after 1 day", a poll a day later deletes them all without filing any again.
    void leaveMailOnServer() {
        DovecotServer server;
        for (int n = 1; n <= 5; ++n)
            server.addMessage("From: a@example.com\r\nSubject: " + QByteArray::number(n) + "\r\n\r\nBody " +
                                  QByteArray::number(n) + ".\r\n",
                              QString::number(n));
        if (!startServer(server))
            return;
        RetrievalRig rig;
        rig.useServer(server.host(), server.port(), server.user(), server.password());
        rig.env.setup.more.leaveMailOnServer = true;
        for (int poll = 1; poll <= 3; ++poll) {
            if (poll == 2)
                server.addMessage("From: b@example.com\r\nSubject: 6\r\n\r\nBody 6.\r\n",
                                  QStringLiteral("6"));
            QVERIFY(rig.poll());
            QVERIFY2(rig.lastResult, qPrintable(rig.monitor.upstreamText()));
        }
        QCOMPARE(rig.filed.size(), 6);
        for (int n = 1; n <= 6; ++n)
            QVERIFY(rig.filed.at(n - 1).content.contains("Body " + QByteArray::number(n) + "."));
        QCOMPARE(server.remaining(), (QStringList{"1", "2", "3", "4", "5", "6"}));
        QVERIFY(!rig.monitor.upstreamText().contains(QStringLiteral("DELE")));

        rig.env.setup.more.removeAfterDays = 1;
        QVERIFY(rig.poll());
        QCOMPARE(server.remaining().size(), 6); // not a day old yet
        rig.env.clock.at = rig.env.clock.at.addDays(1).addSecs(60);
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QVERIFY(server.remaining().isEmpty());
        QCOMPARE(rig.filed.size(), 6);
        // The next poll finds an empty mailbox and forgets them.
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QCOMPARE(rig.filed.size(), 6);
    }

    // The settings live in postwarden.ini beside config.dat, which keeps its layout.
    void settingsFile() {
        RetrievalRig rig;
        QVERIFY(!rig.env.setup.more.leaveMailOnServer);
        QCOMPARE(rig.env.setup.more.removeAfterDays, 0);
        rig.env.setup.applySettings();
        rig.env.setup.form.leaveMailOnServer = true;
        rig.env.setup.form.removeAfterDays = 14;
        QVERIFY(rig.env.setup.saveSettings());
        const QByteArray config = rig.env.readFile(QStringLiteral("config.dat"));
        QVERIFY(rig.env.restart());
        QVERIFY(rig.env.setup.more.leaveMailOnServer);
        QCOMPARE(rig.env.setup.more.removeAfterDays, 14);
        QVERIFY(rig.env.readFile(IniSettings::fileName()).contains("leaveMailOnServer=true"));
        rig.env.setup.more = IniSettings();
        QVERIFY(rig.env.setup.saveSettings());
        QCOMPARE(rig.env.readFile(QStringLiteral("config.dat")), config);
    }

    void emptyMailbox() {
        DovecotServer server;
        if (!startServer(server))
            return;
        RetrievalRig rig;
        rig.useServer(server.host(), server.port(), server.user(), server.password());
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QVERIFY(rig.upstream.isClosed());

        const QString pane = rig.monitor.upstreamText();
        QVERIFY2(pane.startsWith(QStringLiteral("+OK")), qPrintable(pane)); // the greeting
        QVERIFY(pane.contains(QStringLiteral("USER ") + server.user() + QStringLiteral("\r\n")));
        QVERIFY(pane.contains(QStringLiteral("**PRIVATE**\r\n")));
        QVERIFY(!pane.contains(server.password()));
        QVERIFY(pane.contains(QStringLiteral("STAT\r\n+OK 0 0\r\n")));
        QVERIFY(pane.contains(QStringLiteral("QUIT\r\n")));
        QVERIFY(!pane.contains(QStringLiteral("RETR")));
        QVERIFY(rig.spoolFiles().isEmpty());
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.statusLines.isEmpty());
    }

    // Every message is fetched, deleted on the server, spooled byte for byte as dovecot sent
    // it, and handed on in download order. All spool names come from one frozen clock, so they
    // must be kept apart.
    void allMessagesWithoutLimit() {
        DovecotServer server;
        QCOMPARE(server.addCorpus(QStringLiteral("ham"), 90, 200), 90);
        QCOMPARE(server.addCorpus(QStringLiteral("spam"), 30, 100), 30);
        if (!startServer(server))
            return;
        const QList<QByteArray> served = server.retrAnswers();
        QCOMPARE(served.size(), 120);

        RetrievalRig rig;
        rig.useServer(server.host(), server.port(), server.user(), server.password(), noEmailLimit);
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);

        QCOMPARE(rig.filed.size(), 120);
        QSet<QString> names;
        for (int i = 0; i < 120; ++i) {
            QVERIFY2(rig.filed.at(i).content == served.at(i), qPrintable(server.labels().at(i)));
            names.insert(rig.filed.at(i).path);
        }
        QCOMPARE(names.size(), 120);
        QVERIFY(server.remaining().isEmpty());
        QCOMPARE(rig.statusLines, QStringList{QStringLiteral("Finished with email queue.")});
        // Message contents never reach the monitor; the commands around them do.
        const QString pane = rig.monitor.upstreamText();
        // Deleted in batches, each after its batch is in the spool and the history.
        QVERIFY(pane.contains(QStringLiteral("RETR 120\r\n")));
        QVERIFY(pane.indexOf(QStringLiteral("DELE 120\r\n+OK")) >
                pane.indexOf(QStringLiteral("RETR 120\r\n")));
        QVERIFY(pane.indexOf(QStringLiteral("DELE 1\r\n")) > pane.indexOf(QStringLiteral("RETR 100\r\n")));
        QVERIFY(!pane.contains(QStringLiteral("Subject:")));
        QVERIFY(!pane.contains(QStringLiteral(" octets")));
    }

    void maximumRule_data() {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("exactly the limit: nothing fetched") << 10 << 10.0 << false;
        QTest::newRow("one below the limit: all fetched") << 9 << 10.0 << true;
    }

    void maximumRule() {
        QFETCH(int, waiting);
        QFETCH(double, limit);
        QFETCH(bool, fetched);
        DovecotServer server;
        server.addCorpus(QStringLiteral("ham"), waiting);
        if (!startServer(server))
            return;
        RetrievalRig rig;
        rig.useServer(server.host(), server.port(), server.user(), server.password(), limit);
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);

        if (fetched) {
            QCOMPARE(rig.filed.size(), waiting);
            QVERIFY(server.remaining().isEmpty());
            QVERIFY(rig.env.boxes.shown.isEmpty());
            QVERIFY(!rig.env.polling.pollingSuspended);
            return;
        }
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.statusLines.isEmpty());
        QCOMPARE(server.remaining(), server.labels());
        QVERIFY(rig.monitor.upstreamText().contains(QStringLiteral("QUIT\r\n")));
        QCOMPARE(rig.env.boxes.shown.size(), 2);
        QCOMPARE(rig.env.boxes.shown.at(0).title, QStringLiteral("WARNING"));
        QCOMPARE(
            rig.env.boxes.shown.at(0).text,
            QStringLiteral("Warning! The maximum number of new email\nmessages has been exceded.  There are\n"
                           " 10 email messages in your inbox\nstill on the server and not downloaded.\n\n"
                           "I suggest that you use a good inbox clearing\nutility to get rid of these, or "
                           "contact your\nISP's customer support staff."));
        QCOMPARE(rig.env.boxes.shown.at(1).title, QStringLiteral("NOTICE"));
        QCOMPARE(rig.env.boxes.shown.at(1).text,
                 QStringLiteral(
                     "Postwarden! has temporarily shut itself down\nso that you won't keep getting these "
                     "messages.\nTo restart just exit the program and rerun it.\n"));
        QVERIFY(rig.env.polling.pollingSuspended);
    }

    // A refused login ends the session at once: QUIT follows the -ERR, and no STAT is sent.
    void wrongPassword() {
        DovecotServer server;
        server.addCorpus(QStringLiteral("spam"), 3);
        if (!startServer(server))
            return;
        RetrievalRig rig;
        rig.useServer(server.host(), server.port(), server.user(), QStringLiteral("not-the-password"));
        QVERIFY(rig.poll());
        QVERIFY(rig.lastResult);
        QVERIFY(rig.filed.isEmpty());
        QVERIFY(rig.spoolFiles().isEmpty());
        QCOMPARE(server.remaining().size(), 3);
        const QString pane = rig.monitor.upstreamText();
        QVERIFY2(!pane.contains(QStringLiteral("STAT")), qPrintable(pane));
        QVERIFY(pane.contains(QStringLiteral("-ERR")));
        QVERIFY(pane.contains(QStringLiteral("QUIT\r\n")));
        QVERIFY(!pane.contains(QStringLiteral("not-the-password")));
    }

    // dovecot on another machine, as far as the program can tell: reached through an address of
    // this machine's that is not loopback, where a recorder keeps every byte the program sends.
    // The server offers no STLS, and the port is not 995: no login crosses until the user allows it.
    void noPasswordInTheClearToAnotherMachine() {
        QString address;
        for (const QHostAddress& candidate : QNetworkInterface::allAddresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol && !candidate.isLoopback())
                address = candidate.toString();
        }
        QVERIFY2(!address.isEmpty(), "the machine has no address that is not loopback");
        DovecotServer server;
        server.addCorpus(QStringLiteral("spam"), 2);
        if (!startServer(server))
            return;
        QTemporaryDir capture;
        const QString wire = capture.filePath(QStringLiteral("sent.bin"));
        const quint16 port = PeerProcess::freePort();
        PeerProcess recorder;
        QVERIFY(recorder.start(QStringLiteral("/usr/bin/python3"),
                               {testDataDir() + QStringLiteral("/servers/tcp_recorder.py"), address,
                                QString::number(port), QString::number(server.port()), wire},
                               "ready"));
        const auto sent = [&wire] {
            QFile f(wire);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        RetrievalRig rig;
        rig.useServer(address, port, server.user(), server.password());
        QVERIFY(rig.poll());
        QVERIFY(rig.poll());
        QVERIFY2(sent().contains("CAPA\r\n") && sent().contains("QUIT\r\n"), sent().constData());
        QVERIFY2(!sent().contains("USER") && !sent().contains("PASS"), sent().constData());
        QVERIFY(!sent().contains(server.password().toUtf8()));
        QVERIFY(rig.filed.isEmpty());
        QCOMPARE(server.remaining().size(), 2);
        // The tray marks the check as failed, and says why.
        QCOMPARE(rig.last.check, CheckReport::Result::NotEncrypted);
        QCOMPARE(rig.env.boxes.texts(), QStringList{UpstreamPoll::clearLoginText(address, port)});
        QVERIFY(rig.env.boxes.texts().at(0).contains(QStringLiteral("port 995")));
        QCOMPARE(rig.env.logText().count("offers no encryption on port"), 1);

        // "Allow unencrypted login": the user has such a server, and the mail comes.
        rig.env.setup.more.allowUnencryptedLogin = true;
        QVERIFY(rig.poll());
        QVERIFY(sent().contains("PASS " + server.password().toUtf8()));
        QCOMPARE(rig.filed.size(), 2);
        QCOMPARE(rig.env.boxes.shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpstream)
#include "tst_upstream.moc"
