#pragma once

#include <QString>

namespace postwarden {

// Where the relay puts the people the user writes to: the trusted-sender list.
class TrustedRecipients {
  public:
    virtual ~TrustedRecipients() = default;
    // The address as written after "RCPT TO:", angle brackets and all.
    virtual void addToWhiteList(const QString& address, const QString& memo) = 0;
};

} // namespace postwarden
