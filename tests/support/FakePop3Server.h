#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace postwarden::test {

// A scripted POP3 server for the faults a real one won't produce: a connection dropped in the
// middle of a message, refused DELE commands, silence, garbage, replies cut into small pieces.
// It serves one connection at a time on a free loopback port and records every command.
class FakePop3Server final : public QObject {
    Q_OBJECT
  public:
    enum class Fault {
        None,
        // Drops the connection halfway through the answer to RETR dropInMessage.
        DropInRetr,
        // Greets and answers USER, then says nothing more.
        SilentAfterUser,
        // Answers every command, the greeting included, with a line that is not POP3.
        Garbage,
        // Sends half of the answer to RETR dropInMessage, says nothing for stallMs, then sends
        // the rest, and goes on answering as usual.
        StallInRetr,
        // Sends the answer to RETR dropInMessage without the line break before its final dot,
        // so that it never ends, and goes on answering as usual.
        NoFinalLineBreak,
    };

    explicit FakePop3Server(QObject* parent = nullptr);

    QByteArray password = "secret";
    QList<QByteArray> messages; // each with CR LF line ends
    Fault fault = Fault::None;
    int dropInMessage = 0;
    int stallMs = 0;
    // Message number -> how many DELE commands for it are refused before one is accepted.
    QMap<int, int> deleRefusals;
    // Messages whose RETR is answered "-ERR".
    QList<int> retrRefused;
    // When above 0, every reply travels in pieces of this many bytes, one piece per timer tick.
    int pieceSize = 0;
    // The messages' unique ids, one for each message; without them UIDL is refused.
    QList<QByteArray> uidls;
    // A QUIT answered "+OK" removes the deleted messages (and their ids); otherwise they stay,
    // as with a server that keeps a copy of everything.
    bool expungeAtQuit = false;
    // The answer to QUIT; an empty one closes the connection without answering, after the
    // deleted messages were removed.
    QByteArray quitReply = "+OK Logging out.\r\n";
    // CAPA offers STLS, and STLS is then refused.
    bool refuseOfferedStls = false;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    QList<QByteArray> commands; // as received, without CR LF
    QList<int> deletedAtQuit;   // messages removed by a QUIT after DELE
    // The messages removed at QUIT from the mailbox, by content, when expungeAtQuit is set.
    QList<QByteArray> expunged;

    // The answer to RETR for one message: status line, byte-stuffed lines, terminating line.
    static QByteArray retrAnswer(const QByteArray& message);
    static QByteArray sampleMessage(int n);
    int count(const QByteArray& command) const;

  Q_SIGNALS:
    void quitReceived();
    // Every command, as it arrives.
    void commandReceived(const QByteArray& command);

  private:
    void onConnection();
    void onReadyRead();
    void answer(const QByteArray& line);
    void send(const QByteArray& bytes);
    void sendPiece();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_pending;
    QTimer m_pieces;
    QList<int> m_marked;
    bool m_dropAfterSend = false;
};

} // namespace postwarden::test
