#pragma once

#include "servers/RelayCredentials.h"

namespace postwarden {

struct AppConfig;

// The relay logs in to the SMTP server with the account's user name and stored password, as
// they are in the settings when a session needs them.
class StoredPasswordLogin final : public RelayCredentials {
  public:
    explicit StoredPasswordLogin(const AppConfig& config) : m_config(config) {}

    QCoro::Task<Login> relayLogin() override;

  private:
    const AppConfig& m_config;
};

} // namespace postwarden
