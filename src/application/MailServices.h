#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

// What the application core asks of the mail subsystems: the store, retrieval, the filter
// chain and the local servers. Each subsystem fills its part; the core only drives them.
class MailServices {
  public:
    virtual ~MailServices() = default;

    // Creates Postwarden.mdb with its tables when it is missing, then opens it.
    virtual void openDatabase() = 0;

    // One retrieval from the upstream POP3 server; ends when the retrieval is over.
    virtual QCoro::Task<> pollUpstream() = 0;
    // A retrieval runs exactly while the upstream POP3 socket is not closed.
    virtual bool isUpstreamClosed() const = 0;

    // Files or deletes every spool file an earlier run left, in name order. A file that cannot
    // be filed stays in the spool folder for the next queue.
    virtual QCoro::Task<> fileLeftovers() = 0;

    // (Re)starts the local POP3 listener and, while the relay is idle, the SMTP listener.
    virtual void startDownstreamListen() = 0;
    // Neither listening nor connected.
    virtual bool isDownstreamClosed() const = 0;

    // The relay is idle at start-up.
    virtual void setRelayIdle(bool idle) = 0;

    // Closes the local POP3 socket, the local SMTP socket, the upstream POP3 socket and the
    // upstream SMTP socket. The program is ending: a retrieval or filing under way ends at its
    // next step, and none starts after.
    virtual void closeSockets() = 0;
};

} // namespace postwarden
