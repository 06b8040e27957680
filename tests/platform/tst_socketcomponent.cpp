/*
 * Takes SocketComponent through its life as a server and as a client over loopback TCP. A server
 * listens, waits for connectionRequest and accepts; a client connects and waits for connected, or
 * for errorOccurred. The tests follow stateNumber along the way: 0 at rest, 2 listening, 7
 * connected, 9 after a failure, and 0 again after close. Between steps they wait on signals, since
 * those arrive only while the event loop runs.
 */
#include "platform/SocketComponent.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace postwarden;

class TestSocketComponent final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void listenAcceptTalkClose() {
        SocketComponent downstream(QStringLiteral("Downstream"));
        QCOMPARE(downstream.stateNumber(), 0);
        // Port 0 lets the system pick a free port, which is why the number is read back
        // afterwards.
        QVERIFY(downstream.listen(0));
        QCOMPARE(downstream.stateNumber(), 2);
        const quint16 port = downstream.listeningPort();
        QVERIFY(port != 0);

        QSignalSpy request(&downstream, &SocketComponent::connectionRequest);
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(request.wait(5000));
        // Accepting turns the listening component itself into the connection, so its state goes
        // from 2 to 7.
        QVERIFY(downstream.accept() != nullptr);
        QCOMPARE(downstream.stateNumber(), 7);
        QCOMPARE(downstream.remoteHostIP(), QStringLiteral("127.0.0.1"));
        QCOMPARE(downstream.localIP(), QStringLiteral("127.0.0.1"));

        // Not listening while connected: a second client finds nobody.
        QTcpSocket second;
        second.connectToHost(QStringLiteral("127.0.0.1"), port);
        // Either outcome passes: no connection within a second, or one that the system completes
        // but on which no byte arrives.
        QVERIFY(!second.waitForConnected(1000) || !second.waitForReadyRead(200));

        QSignalSpy arrival(&downstream, &SocketComponent::dataArrival);
        // The length of 10 is given outright, and the bytes 0x1a and 0xff show that data passes
        // through without any text conversion.
        client.write(QByteArray("USER a\r\n\x1a\xff", 10));
        QVERIFY(arrival.wait(5000));
        QByteArray received = downstream.getData();
        // TCP may deliver the bytes in pieces, so each try appends whatever has arrived since the
        // last getData.
        QTRY_VERIFY((received += downstream.getData()).size() >= 10);
        QCOMPARE(received, QByteArray("USER a\r\n\x1a\xff", 10));

        // What is queued before close still reaches the peer.
        downstream.sendData("+OK bye\r\n");
        downstream.close();
        QCOMPARE(downstream.stateNumber(), 0);
        QTRY_VERIFY(client.bytesAvailable() > 0 || client.waitForReadyRead(100));
        QCOMPARE(client.readAll(), QByteArray("+OK bye\r\n"));
    }

    void connectAndPeerClose() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        SocketComponent upstream(QStringLiteral("Upstream"));
        QSignalSpy connected(&upstream, &SocketComponent::connected);
        upstream.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
        // The event loop has not turned yet, so the attempt may still be in either of these two
        // states.
        QVERIFY(upstream.stateNumber() == 4 || upstream.stateNumber() == 6);
        QVERIFY(connected.wait(5000));
        QCOMPARE(upstream.stateNumber(), 7);
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
        QSignalSpy closed(&upstream, &SocketComponent::closedByPeer);
        delete server.nextPendingConnection();
        QVERIFY(closed.wait(5000));
        QVERIFY(upstream.isClosed());
    }

    void refusedConnectionIsAnError() {
        // The probe takes a port and gives it back at the end of the block, so nothing listens
        // there when the client connects.
        quint16 freePort;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            freePort = probe.serverPort();
        }
        SocketComponent smtpUpstream(QStringLiteral("smtpUpstream"));
        QSignalSpy error(&smtpUpstream, &SocketComponent::errorOccurred);
        smtpUpstream.connectToHost(QStringLiteral("127.0.0.1"), freePort);
        QVERIFY(error.wait(5000));
        QCOMPARE(smtpUpstream.stateNumber(), 9);
        // A failed socket counts as closed although its state is 9; only close brings the number
        // back to 0.
        QVERIFY(smtpUpstream.isClosed());
        const QString entry = smtpUpstream.errorLogEntry();
        QVERIFY(entry.startsWith(QStringLiteral("smtpUpstream_Error\r\n")));
        QVERIFY(entry.endsWith(QStringLiteral("\r\nWinsock Error: ") +
                               QString::number(smtpUpstream.lastErrorNumber()) + QStringLiteral("\r\n")));
        smtpUpstream.close();
        QCOMPARE(smtpUpstream.stateNumber(), 0);
    }

    void portInUseCannotListen() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any));
        SocketComponent downstream(QStringLiteral("Downstream"));
        QVERIFY(!downstream.listen(holder.serverPort()));
        QCOMPARE(downstream.stateNumber(), 9);
        QVERIFY(!downstream.lastErrorDescription().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSocketComponent)
#include "tst_socketcomponent.moc"
