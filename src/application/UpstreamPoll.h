#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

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

    // True when the retrieval ended in order (whether or not mail was found).
    QCoro::Task<bool> pollUpstream();

    static QString warningText(qint64 waiting);
    static QString noticeText();
    static QString tlsRefusedText(const QString& reason);

  Q_SIGNALS:
    // The settings cannot be worked with: the program ends, through its orderly shutdown.
    void endProgram();

  private:
    Parts m_parts;
    bool m_tlsRefusalTold = false;
};

} // namespace postwarden
