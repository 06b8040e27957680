#pragma once

#include "application/CheckReport.h"
#include "retrieval/modUpstream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace postwarden {

class MessageBoxes;
class OnceNotices;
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
        // Where a message that cannot be spooled is told, with the store's and the settings'
        // failures of the same cause; one of the poll's own when none is given.
        OnceNotices* notices = nullptr;
    };

    explicit UpstreamPoll(Parts parts, QObject* parent = nullptr);
    ~UpstreamPoll() override;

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
    // A message that could not be spooled is told once per cause, until a poll spools its mail
    // whole.
    std::unique_ptr<OnceNotices> m_ownNotices;
    OnceNotices& m_notices;
    // A box about a failed connection is open: no other joins it, whatever the number of polls.
    bool m_unreachableOpen = false;
    QCoro::Task<> tellUnreachable(QString text);
};

} // namespace postwarden
