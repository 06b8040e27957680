#pragma once

#include "servers/TrustedRecipients.h"

#include <QStringList>

namespace postwarden::test {

// Records the addresses the relay asked to trust.
class RecordingTrust final : public TrustedRecipients {
  public:
    QStringList added;
    void addToWhiteList(const QString& address, const QString& memo) override {
        Q_UNUSED(memo);
        added.append(address);
    }
};

} // namespace postwarden::test
