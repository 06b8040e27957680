#include "application/StoredPasswordLogin.h"

#include "settings/AppConfig.h"

namespace postwarden {

QCoro::Task<RelayCredentials::Login> StoredPasswordLogin::relayLogin() {
    Login login;
    // Without a password there is nothing to log in with; the client's MAIL goes on alone.
    if (m_config.password.isEmpty())
        co_return login;
    login.kind = Login::Kind::Password;
    login.user = m_config.userName;
    login.secret = m_config.password;
    co_return login;
}

} // namespace postwarden
