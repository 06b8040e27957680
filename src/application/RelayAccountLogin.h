#pragma once

#include "servers/RelayCredentials.h"

namespace postwarden {

class AccessTokens;
struct AppConfig;

// The relay logs in to the SMTP server as the account does: with an access token when the
// account signs in with OAuth2 or a token command, otherwise with the user name and stored
// password, as they are in the settings when a session needs them.
class RelayAccountLogin final : public RelayCredentials {
  public:
    RelayAccountLogin(const AppConfig& config, AccessTokens* tokens) : m_config(config), m_tokens(tokens) {}

    QCoro::Task<Login> relayLogin() override;

  private:
    const AppConfig& m_config;
    AccessTokens* m_tokens;
};

} // namespace postwarden
