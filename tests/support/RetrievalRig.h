#pragma once

#include "application/UpstreamPoll.h"
#include "retrieval/MonitorModel.h"
#include "retrieval/modUpstream.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace postwarden::test {

// A retrieval in a fresh program directory. When the program would file the retrieval's spool
// files, the rig records each one (path and content), in the order reported, and takes it out
// of the spool folder.
class RetrievalRig {
  public:
    RetrievalRig();

    TestEnvironment env;
    MonitorModel monitor;
    modUpstream upstream;
    // What the program does with a retrieval's outcome: the boxes, the suspended polling.
    UpstreamPoll poller;

    struct Filed {
        QString path;
        QByteArray content;
    };
    QList<Filed> filed;
    // "Finished with email queue." for each queue the program would run.
    QStringList statusLines;
    int endedAtOnce = 0;

    // Points the settings at a server.
    void useServer(const QString& host, quint16 port, const QString& user, const QString& password,
                   double maxNewEmails = 9999);
    // Short deadlines, so that time-outs come within a test's patience.
    void useShortDeadlines(int replyMs = 400);

    // Runs one retrieval to its end; false when it did not end within `timeoutMs`.
    bool poll(int timeoutMs = 60000);
    bool lastResult = false;
    UpstreamPoll::Result last;

    // Spool files left in the spool folder, by name.
    QStringList spoolFiles() const;
};

} // namespace postwarden::test
