#include "support/FakePop3Server.h"

#include <algorithm>
#include <functional>

namespace postwarden::test {

FakePop3Server::FakePop3Server(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &FakePop3Server::onConnection);
    m_pieces.setInterval(1);
    connect(&m_pieces, &QTimer::timeout, this, &FakePop3Server::sendPiece);
}

bool FakePop3Server::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QByteArray FakePop3Server::retrAnswer(const QByteArray& message) {
    QByteArray body;
    for (const QByteArray& line : message.split('\n')) {
        if (line.startsWith('.'))
            body += '.';
        body += line + '\n';
    }
    // split() leaves one empty piece after the last line break.
    body.chop(1);
    if (!body.endsWith("\r\n"))
        body += "\r\n";
    return "+OK " + QByteArray::number(message.size()) + " octets\r\n" + body + ".\r\n";
}

QByteArray FakePop3Server::sampleMessage(int n) {
    const QByteArray number = QByteArray::number(n);
    return "From: sender" + number + "@example.com\r\nTo: user@example.com\r\nSubject: Message " + number +
           "\r\n\r\nLine one of message " + number + ".\r\n.\r\n..two dots\r\n.leading dot\r\nLast line.\r\n";
}

int FakePop3Server::count(const QByteArray& command) const {
    return int(std::count(commands.begin(), commands.end(), command));
}

void FakePop3Server::onConnection() {
    QTcpSocket* next = m_server.nextPendingConnection();
    // A client connecting again has given up on its last connection.
    if (m_socket) {
        m_socket->abort();
        m_socket->deleteLater();
        m_pending.clear();
        m_pieces.stop();
        m_dropAfterSend = false;
    }
    m_socket = next;
    // Each piece must travel on its own, not wait for the peer's acknowledgement.
    next->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_marked.clear();
    connect(next, &QTcpSocket::readyRead, this, &FakePop3Server::onReadyRead);
    connect(next, &QTcpSocket::disconnected, next, &QObject::deleteLater);
    send(fault == Fault::Garbage ? QByteArray("*** this is no mail server ***\r\n")
                                 : QByteArray("+OK fake POP3 server ready\r\n"));
}

void FakePop3Server::onReadyRead() {
    while (m_socket && m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine();
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        commands.append(line);
        Q_EMIT commandReceived(line);
        answer(line);
    }
}

void FakePop3Server::answer(const QByteArray& line) {
    const QByteArray verb = line.left(4).toUpper();
    const int n = line.mid(5).toInt();
    if (fault == Fault::Garbage) {
        send("<html>garbage " + QByteArray::number(commands.size()) + "</html>\r\n");
        return;
    }
    if (verb == "CAPA") {
        send(refuseOfferedStls ? QByteArray("+OK\r\nUSER\r\nSTLS\r\n.\r\n")
                               : QByteArray("-ERR Unknown command.\r\n"));
        return;
    }
    if (verb == "STLS") {
        send("-ERR Not now.\r\n");
        return;
    }
    if (fault == Fault::SilentAfterUser && verb != "USER")
        return;
    if (verb == "USER") {
        send("+OK\r\n");
    } else if (verb == "PASS") {
        send(line.mid(5) == password ? QByteArray("+OK Logged in.\r\n")
                                     : QByteArray("-ERR Authentication failed.\r\n"));
    } else if (verb == "STAT") {
        qsizetype size = 0;
        for (const QByteArray& m : messages)
            size += m.size();
        send("+OK " + QByteArray::number(messages.size()) + ' ' + QByteArray::number(size) + "\r\n");
    } else if (verb == "RETR") {
        if (n < 1 || n > messages.size() || retrRefused.contains(n)) {
            send("-ERR There's no message " + QByteArray::number(n) + ".\r\n");
        } else if (fault == Fault::StallInRetr && n == dropInMessage) {
            const QByteArray whole = retrAnswer(messages.at(n - 1));
            send(whole.left(whole.size() / 2));
            QTimer::singleShot(stallMs, this, [this, rest = whole.mid(whole.size() / 2)] { send(rest); });
        } else if (fault == Fault::NoFinalLineBreak && n == dropInMessage) {
            QByteArray whole = retrAnswer(messages.at(n - 1));
            whole.chop(5); // "\r\n.\r\n"
            send(whole + ".\r\n");
        } else if (fault == Fault::DropInRetr && n == dropInMessage) {
            const QByteArray whole = retrAnswer(messages.at(n - 1));
            m_dropAfterSend = true;
            send(whole.left(whole.size() / 2));
        } else {
            send(retrAnswer(messages.at(n - 1)));
        }
    } else if (verb == "DELE") {
        if (deleRefusals.value(n) > 0) {
            deleRefusals[n] -= 1;
            send("-ERR Cannot delete now.\r\n");
        } else {
            m_marked.append(n);
            send("+OK Marked to be deleted.\r\n");
        }
    } else if (verb == "UIDL" && uidls.size() == messages.size()) {
        QByteArray listing = "+OK\r\n";
        for (int i = 0; i < uidls.size(); ++i)
            listing += QByteArray::number(i + 1) + ' ' + uidls.at(i) + "\r\n";
        send(listing + ".\r\n");
    } else if (verb == "LIST" && line.size() == 4) {
        QByteArray listing = "+OK\r\n";
        for (int i = 0; i < messages.size(); ++i)
            listing += QByteArray::number(i + 1) + ' ' + QByteArray::number(messages.at(i).size()) + "\r\n";
        send(listing + ".\r\n");
    } else if (verb == "QUIT") {
        if (!quitReply.startsWith("-")) {
            deletedAtQuit += m_marked;
            if (expungeAtQuit) {
                std::sort(m_marked.begin(), m_marked.end(), std::greater<int>());
                m_marked.erase(std::unique(m_marked.begin(), m_marked.end()), m_marked.end());
                for (int marked : std::as_const(m_marked)) {
                    expunged.append(messages.takeAt(marked - 1));
                    if (marked - 1 < uidls.size())
                        uidls.removeAt(marked - 1);
                }
            }
        }
        m_marked.clear();
        if (quitReply.isEmpty()) {
            m_socket->abort();
            m_socket = nullptr;
        } else {
            m_dropAfterSend = true;
            send(quitReply);
        }
        Q_EMIT quitReceived();
    } else {
        send("-ERR Unknown command.\r\n");
    }
}

void FakePop3Server::send(const QByteArray& bytes) {
    m_pending += bytes;
    if (pieceSize > 0) {
        if (!m_pieces.isActive())
            m_pieces.start();
        return;
    }
    sendPiece();
}

void FakePop3Server::sendPiece() {
    if (!m_socket) {
        m_pieces.stop();
        m_pending.clear();
        return;
    }
    const qsizetype n = pieceSize > 0 ? std::min<qsizetype>(pieceSize, m_pending.size()) : m_pending.size();
    m_socket->write(m_pending.left(n));
    m_socket->flush();
    m_pending.remove(0, n);
    if (!m_pending.isEmpty())
        return;
    m_pieces.stop();
    if (m_dropAfterSend) {
        m_dropAfterSend = false;
        m_socket->disconnectFromHost();
        m_socket = nullptr;
    }
}

} // namespace postwarden::test
