#pragma once

#include "servers/DownstreamMailbox.h"
#include "servers/TrustedRecipients.h"

namespace postwarden {

class CreateDB;
class MailFiling;
class SenderLists;

// The local servers' view of the mail store: ValidEmail for the POP3 server, the trusted
// list for the relay.
class StoreMailbox final : public DownstreamMailbox, public TrustedRecipients {
  public:
    StoreMailbox(CreateDB& store, MailFiling& filing, SenderLists& lists)
        : m_store(store), m_filing(filing), m_lists(lists) {}

    QList<Record> validEmail() override;
    bool markDeleted(qint64 id) override;
    void purgeDeleted() override;
    void addToWhiteList(const QString& address, const QString& memo) override;

  private:
    CreateDB& m_store;
    MailFiling& m_filing;
    SenderLists& m_lists;
};

} // namespace postwarden
