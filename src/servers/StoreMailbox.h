#pragma once

#include "servers/DownstreamMailbox.h"
#include "servers/TrustedRecipients.h"

namespace postwarden {

class CreateDB;

// The local servers' view of the mail store: ValidEmail for the POP3 server, the trusted
// list for the relay.
class StoreMailbox final : public DownstreamMailbox, public TrustedRecipients {
  public:
    explicit StoreMailbox(CreateDB& store) : m_store(store) {}

    QList<Record> validEmail() override;
    bool markDeleted(qint64 id) override;
    void purgeDeleted() override;
    void addToWhiteList(const QString& address, const QString& memo) override;

  private:
    CreateDB& m_store;
};

} // namespace postwarden
