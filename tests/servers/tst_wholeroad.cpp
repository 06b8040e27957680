// The whole road of a message with real peers: dovecot holds corpus mail, Postwarden
// retrieves and files it, poplib and fetchmail collect the accepted mail from the local POP3
// server, and DELE with a reconnect removes it.

#include "application/MailSubsystems.h"
#include "retrieval/MonitorModel.h"
#include "servers/modDownstream.h"
#include "support/DovecotServer.h"
#include "support/MailFiles.h"
#include "support/PeerProcess.h"
#include "support/TestClient.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");
} // namespace

class TestWholeRoad final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void messageTravelsTheWholeRoad();
};

void TestWholeRoad::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(python) &&
                      PeerProcess::hasTool(QStringLiteral("fetchmail"));
    SKIP_WITHOUT_PEERS(able, "needs dovecot, /usr/bin/python3 and fetchmail");
}

void TestWholeRoad::messageTravelsTheWholeRoad() {
    TestEnvironment env;
    DovecotServer dovecot;
    QCOMPARE(dovecot.addCorpus(QStringLiteral("ham"), 6), 6);
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

    // What dovecot holds, as poplib receives it straight from dovecot.
    QTemporaryDir reference;
    auto direct = PeerProcess::poplib(dovecot.port(), dovecot.user(), dovecot.password(), reference.path());
    QVERIFY2(direct.finished && direct.exitCode == 0, direct.err.constData());
    const QList<QByteArray> held = MailFiles::filesOf(reference.path());
    QCOMPARE(held.size(), 6);

    auto& config = env.setup.config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    const quint16 localPort = PeerProcess::freePort();
    config.pop3LocalPort = QString::number(localPort);
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    // No blocklist zones: the road does not depend on outside DNS.
    env.setup.zones.clear();

    MailSubsystems mail({env.dir, env.log, env.setup, env.boxes, env.clock, env.polling});
    mail.openDatabase();
    QDir().mkpath(env.dir.spoolFolder());
    // The senders of the first, third and fifth message are trusted.
    QList<QByteArray> trusted;
    for (int i : {0, 2, 4}) {
        const QString sender = MailFiles::senderOf(held.at(i));
        QVERIFY(!sender.isEmpty());
        QVERIFY(mail.lists().addToWhiteList(sender, QString()));
        trusted.append(held.at(i));
    }

    QCoro::waitFor(mail.pollUpstream());
    QVERIFY2(dovecot.remaining().isEmpty(),
             (env.logText() + mail.monitor().upstreamText().toLatin1()).constData());
    const auto accepted = mail.store().messageRecords(CreateDB::MessageTable::ValidEmail);
    QVERIFY(accepted.size() >= 3);

    mail.startDownstreamListen();
    QTemporaryDir collected;
    auto run = PeerProcess::poplib(localPort, dovecot.user(), dovecot.password(), collected.path());
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    const QList<QByteArray> got = MailFiles::filesOf(collected.path());
    // STAT counts what the client receives: each message alone, lines ended with CR LF.
    QCOMPARE(run.out, "STAT " + QByteArray::number(accepted.size()) + ' ' +
                          QByteArray::number(
                              std::accumulate(got.begin(), got.end(), qint64(0),
                                              [](qint64 t, const QByteArray& m) { return t + m.size(); })) +
                          '\n');
    QCOMPARE(got.size(), accepted.size());
    for (const QByteArray& message : got)
        QVERIFY2(held.contains(message), message.left(300).constData());
    for (const QByteArray& message : trusted)
        QVERIFY(got.contains(message));

    // fetchmail takes them too, and deletes them on the local server.
    QTemporaryDir home;
    const QString rc = home.filePath(QStringLiteral("fetchmailrc"));
    const QString outDir = home.filePath(QStringLiteral("out"));
    QDir().mkpath(outDir);
    {
        QFile f(rc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral("poll 127.0.0.1 protocol pop3 port %1 auth password user \"%2\" password \"%3\" "
                           "nokeep sslproto '' mda \"/bin/sh -c 'cat > %4/$$.eml'\"\n")
                .arg(localPort)
                .arg(dovecot.user(), dovecot.password(), outDir)
                .toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    qputenv("HOME", home.path().toUtf8());
    qputenv("FETCHMAILHOME", home.path().toUtf8());
    auto fetch =
        PeerProcess::run(QStringLiteral("fetchmail"), {QStringLiteral("-f"), rc, QStringLiteral("--nodetach"),
                                                       QStringLiteral("--nosyslog")});
    QVERIFY2(fetch.finished && fetch.exitCode == 0, (fetch.out + fetch.err).constData());
    const QList<QByteArray> fetched = MailFiles::filesOf(outDir);
    QCOMPARE(fetched.size(), accepted.size());
    // fetchmail hands lines on with LF alone and adds and rewrites headers of its own; the
    // bodies arrive whole.
    for (const QByteArray& message : got) {
        const QByteArray lf = QByteArray(message).replace("\r\n", "\n");
        const QByteArray body = lf.mid(lf.indexOf("\n\n"));
        QVERIFY(std::any_of(fetched.begin(), fetched.end(),
                            [&](const QByteArray& f) { return f.endsWith(body); }));
    }

    // The deletions took effect when fetchmail closed: a new client finds nothing.
    QTRY_VERIFY_WITH_TIMEOUT(mail.downstream().pop3().isListening(), 15000);
    TestClient client;
    QVERIFY(client.connectTo(localPort));
    client.takeUntil("\r\n");
    client.send("USER " + dovecot.user().toLatin1() + "\r\n");
    client.takeUntil("\r\n");
    client.send("PASS " + dovecot.password().toLatin1() + "\r\n");
    client.takeUntil("\r\n");
    client.send("STAT\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK 0 0\r\n"));
    for (const auto& record : accepted)
        QVERIFY(!QFile::exists(record.URI));
}

QTEST_GUILESS_MAIN(TestWholeRoad)
#include "tst_wholeroad.moc"
