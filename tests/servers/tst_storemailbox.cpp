// The local servers on the real mail store: ValidEmail served, deletions purged, recipients
// trusted.

#include "servers/StoreMailbox.h"
#include "servers/modDownstream.h"
#include "support/PeerProcess.h"
#include "support/StoreFixture.h"
#include "support/TestClient.h"

#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

// Runs the local POP3 server and the trusted list against a real database and spool files from a
// fixture. One test files messages, collects them over a socket as a mail client would, then
// checks the table and the files after a deletion. The other calls the mailbox directly and reads
// the WhiteList table back. Each test builds its own fixture, so neither depends on the other's
// rows.
class TestStoreMailbox final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void servesAndPurgesValidEmail();
    void relayRecipientsJoinTheTrustedList();
};

namespace {
// Builds the whole RETR reply, status line and closing dot included, because that is the form in
// the spool file. The same bytes can therefore be compared with what the client receives.
QByteArray stored(int i) {
    return "+OK message follows\r\nFrom: sender" + QByteArray::number(i) + "@example.org\r\nSubject: n" +
           QByteArray::number(i) + "\r\n\r\nbody " + QByteArray::number(i) + "\r\n.\r\n";
}
} // namespace

void TestStoreMailbox::servesAndPurgesValidEmail() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    QStringList uris;
    for (int i = 1; i <= 3; ++i) {
        QString path = f.spool(QStringLiteral("m%1.txt").arg(i), stored(i));
        // The recorded size covers the full file, 74 bytes for each message here, so it differs
        // from the size STAT must report.
        QVERIFY(f.filing.fileMessage(CreateDB::MessageTable::ValidEmail, QStringLiteral("a@b.c"), QString(),
                                     QStringLiteral("t"), QStringLiteral("now"),
                                     QString::number(stored(i).size()), path));
        uris << path;
    }
    // Mail waiting for the user's decision is not served.
    QString pending = f.spool(QStringLiteral("p.txt"), stored(9));
    QVERIFY(f.filing.fileMessage(CreateDB::MessageTable::PendingEmail, QStringLiteral("a@b.c"), QString(),
                                 QStringLiteral("t"), QStringLiteral("now"), QStringLiteral("10"), pending));

    f.env.setup.config.userName = QStringLiteral("joe");
    f.env.setup.config.password = QStringLiteral("pw");
    const quint16 port = PeerProcess::freePort();
    f.env.setup.config.pop3LocalPort = QString::number(port);
    f.env.setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    StoreMailbox mailbox(f.store, f.filing, f.lists);
    modDownstream servers({f.env.setup.config, f.env.log, mailbox, mailbox});
    servers.startDownstreamListen();

    TestClient client;
    QVERIFY(client.connectTo(port));
    // The greeting has to be read first, or each later takeUntil would return the reply to an
    // earlier command.
    client.takeUntil("\r\n");
    client.send("USER joe\r\n");
    client.takeUntil("\r\n");
    client.send("PASS pw\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK joe is welcome here\r\n"));
    client.send("STAT\r\n");
    // Each message alone (RFC 1939): the stored status line and closing line are not counted.
    const qsizetype statusAndEnd = QByteArray("+OK message follows\r\n.\r\n").size();
    // Each file has 74 bytes, 24 of them status line and closing line, so STAT must answer 3
    // messages and 3 * 50 = 150 bytes.
    const qsizetype total = stored(1).size() + stored(2).size() + stored(3).size() - 3 * statusAndEnd;
    QCOMPARE(client.takeUntil("\r\n"), "+OK 3 " + QByteArray::number(total) + "\r\n");
    client.send("RETR 2\r\n");
    QCOMPARE(client.takeUntil("\r\n.\r\n"), stored(2));
    client.send("DELE 2\r\n");
    QCOMPARE(client.takeUntil("\r\n"), QByteArray("+OK\r\n"));
    // The mark belongs to the session until QUIT.
    QCOMPARE(f.column(QStringLiteral("SELECT \"Delete\" FROM ValidEmail ORDER BY rowid")),
             (QStringList{QString(), QString(), QString()}));
    client.send("QUIT\r\n");
    client.takeUntil("\r\n");
    // The purge is checked only after the server has closed the connection, since the row and the
    // file must survive until the session ends.
    QVERIFY(client.waitClosed());
    QCOMPARE(f.column(QStringLiteral("SELECT URI FROM ValidEmail ORDER BY rowid")),
             (QStringList{uris[0], uris[2]}));
    QVERIFY(!QFile::exists(uris[1]));

    TestClient again;
    QVERIFY(again.connectTo(port));
    again.takeUntil("\r\n");
    again.send("USER joe\r\n");
    again.takeUntil("\r\n");
    again.send("PASS pw\r\n");
    again.takeUntil("\r\n");
    // Numbers are given anew in each session: with the second message purged, number 2 is now the
    // third one filed.
    again.send("RETR 2\r\n");
    QCOMPARE(again.takeUntil("\r\n.\r\n"), stored(3));
}

void TestStoreMailbox::relayRecipientsJoinTheTrustedList() {
    StoreFixture f;
    QVERIFY(f.store.openDatabase());
    StoreMailbox mailbox(f.store, f.filing, f.lists);
    mailbox.addToWhiteList(QStringLiteral("<Ann@Example.org>"), QString());
    // The same address without brackets and in lower case must add no row; the first spelling
    // stays, stored without its brackets.
    mailbox.addToWhiteList(QStringLiteral("ann@example.org"), QString());
    mailbox.addToWhiteList(QStringLiteral("bob@example.org"), QString());
    QCOMPARE(f.column(QStringLiteral("SELECT EmailAddress FROM WhiteList ORDER BY rowid")),
             (QStringList{QStringLiteral("Ann@Example.org"), QStringLiteral("bob@example.org")}));
}

QTEST_GUILESS_MAIN(TestStoreMailbox)
#include "tst_storemailbox.moc"
