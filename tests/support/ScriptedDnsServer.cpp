#include "support/ScriptedDnsServer.h"

#include <QNetworkDatagram>
#include <QTimer>

namespace postwarden::test {

ScriptedDnsServer::ScriptedDnsServer(QObject* parent) : QObject(parent) {
    connect(&m_socket, &QUdpSocket::readyRead, this, &ScriptedDnsServer::readQueries);
}

bool ScriptedDnsServer::listen() {
    return m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
}

void ScriptedDnsServer::readQueries() {
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram query = m_socket.receiveDatagram();
        const QByteArray q = query.data();
        ++queries;
        if (silent || q.size() < 12)
            continue;
        // The question: labels up to the root, then type and class.
        QByteArray name;
        qsizetype pos = 12;
        while (pos < q.size() && q[pos] != 0) {
            const int len = static_cast<unsigned char>(q[pos]);
            if (!name.isEmpty())
                name += '.';
            name += q.mid(pos + 1, len);
            pos += len + 1;
        }
        const qsizetype questionEnd = pos + 5;
        if (questionEnd > q.size())
            continue;
        const bool isA = q[pos + 1] == 0 && q[pos + 2] == 1;
        const bool hit = isA && listed.contains(name.toLower());
        QByteArray reply = q.left(questionEnd);
        reply[2] = static_cast<char>(0x84 | (q[2] & 0x01)); // response, authoritative, RD copied
        reply[3] = static_cast<char>(hit ? 0x00 : 0x03);    // no error, or no such name
        reply[6] = 0;
        reply[7] = hit ? 1 : 0;
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (hit)
            reply += QByteArray::fromHex("c00c000100010000003c00047f000002");
        const QHostAddress to = query.senderAddress();
        const quint16 port = static_cast<quint16>(query.senderPort());
        QTimer::singleShot(delayMs, this,
                           [this, reply, to, port] { m_socket.writeDatagram(reply, to, port); });
    }
}

} // namespace postwarden::test
