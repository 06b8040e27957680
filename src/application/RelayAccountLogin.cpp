#include "application/RelayAccountLogin.h"

#include "settings/AccessTokens.h"
#include "settings/AppConfig.h"

namespace postwarden {

QCoro::Task<RelayCredentials::Login> RelayAccountLogin::relayLogin() {
    Login login;
    login.user = m_config.userName;
    if (m_tokens && m_tokens->inUse()) {
        const QByteArray token = co_await m_tokens->accessToken();
        // Without a token the client's MAIL goes on alone, and the server's answer reaches it.
        if (token.isEmpty())
            co_return Login{};
        login.kind = Login::Kind::AccessToken;
        login.secret = QString::fromLatin1(token);
        co_return login;
    }
    // Without a password there is nothing to log in with; the client's MAIL goes on alone.
    if (m_config.password.isEmpty())
        co_return Login{};
    login.kind = Login::Kind::Password;
    login.secret = m_config.password;
    co_return login;
}

} // namespace postwarden
