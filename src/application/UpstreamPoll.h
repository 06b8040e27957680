#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace postwarden {

class MessageBoxes;
class modUpstream;
class PollSchedule;

// One retrieval as the program carries it out: the session with the upstream server, then what
// the user is told and what follows from how it ended. Retrieval only reports; this decides.
class UpstreamPoll final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        modUpstream& upstream;
        MessageBoxes& boxes;
        PollSchedule& polling;
    };

    explicit UpstreamPoll(Parts parts, QObject* parent = nullptr);

    struct Result {
        // The retrieval ended in order (whether or not mail was found).
        bool inOrder = false;
        // The spool folder is to be filed now: the session ended in order or was cut short.
        bool fileNow = false;
        // Messages were to be fetched.
        bool fetched = false;
        // The spool files written, in download order.
        QStringList spooled;
        // The server's address as the connection saw it.
        QString peerAddress;
    };

    QCoro::Task<Result> pollUpstream();

    static QString warningText(qint64 waiting);
    static QString noticeText();
    static QString tlsRefusedText(const QString& reason);
    static QString leaveRefusedText();
    static QString skippedText(qint64 number, qint64 size);

  Q_SIGNALS:
    // The settings cannot be worked with: the program ends, through its orderly shutdown.
    void endProgram();

  private:
    Parts m_parts;
    bool m_tlsRefusalTold = false;
    bool m_leaveRefusalTold = false;
};

} // namespace postwarden
