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

// A retrieval in a fresh program directory, with a filter chain entry point that records each
// spool file handed to it (path and content) and then takes it out of the spool folder.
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
        bool storeHeld = false; // whether the mail store was held for the queue
    };
    QList<Filed> filed;
    // Holds of the mail store alive now, and taken in all.
    int storeHolds = 0;
    int storeHoldsTaken = 0;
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

    // Spool files left in the spool folder, by name.
    QStringList spoolFiles() const;
};

} // namespace postwarden::test
