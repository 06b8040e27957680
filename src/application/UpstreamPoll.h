#pragma once

#include "application/CheckReport.h"
#include "retrieval/modUpstream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace postwarden {

class MessageBoxes;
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
        // The server was asked at all (not a retrieval refused as busy, nor one without a server).
        bool checked = false;
        // How the check ended, for the tray icon.
        CheckReport::Result check = CheckReport::Result::Fine;
        QString checkDetail;
    };

    QCoro::Task<Result> pollUpstream();

    static QString warningText(qint64 waiting);
    static QString noticeText();
    static QString tlsRefusedText(const QString& reason);
    static QString leaveRefusedText();
    static QString skippedText(qint64 number, qint64 size);
    static QString spoolFailedText(const QString& cause);
    static QString loginRefusedText(const QString& serverText);
    static QString clearLoginText(const QString& server, quint16 port);
    // A connection that failed: the socket's own description, the server and port, and 995
    // suggested when 110 was refused.
    static QString unreachableText(const QString& description, const QString& server, quint16 port,
                                   bool refused);

  Q_SIGNALS:
    // The settings cannot be worked with: the program ends, through its orderly shutdown.
    void endProgram();

  private:
    void classify(const modUpstream::Outcome& outcome, Result& result) const;

    Parts m_parts;
    bool m_tlsRefusalTold = false;
    // What the socket and TLS layers reported during the retrieval under way.
    QString m_socketError;
    QString m_tlsRefusal;
    bool m_leaveRefusalTold = false;
    // The cause last told of a message that could not be spooled; told again only after a
    // poll spooled its mail whole, or for another cause.
    QString m_spoolFailureTold;
    // A box about a failed connection is open: no other joins it, whatever the number of polls.
    bool m_unreachableOpen = false;
    QCoro::Task<> tellUnreachable(QString text);
};

} // namespace postwarden
