#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

// What the SMTP relay logs in to the SMTP server with, when the mail client does not log in
// itself and the server offers AUTH. Asked once for each session that needs it, so that an
// access token can be refreshed before it is handed out.
class RelayCredentials {
  public:
    struct Login {
        enum class Kind {
            None,        // the relay does not log in
            Password,    // PLAIN or LOGIN
            AccessToken, // XOAUTH2 or OAUTHBEARER (RFC 7628)
        };
        Kind kind = Kind::None;
        QString user;
        // The password or the access token; never logged.
        QString secret;
    };

    virtual ~RelayCredentials() = default;

    virtual QCoro::Task<Login> relayLogin() = 0;
};

} // namespace postwarden
