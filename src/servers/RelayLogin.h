#pragma once

#include "servers/RelayCredentials.h"

#include <QByteArray>
#include <QList>

namespace postwarden {

// The relay's own SMTP AUTH exchange (RFC 4954) with the SMTP server: which mechanism to use,
// the lines it sends and what each reply of the server means. The secrets are kept only while
// the exchange runs.
class RelayLogin final {
  public:
    enum class Mechanism { None, Plain, Login, XOAuth2, OAuthBearer };

    // The mechanisms an EHLO reply line offers ("250-AUTH PLAIN LOGIN", or the older
    // "250-AUTH=PLAIN"), upper case; none for any other line.
    static QList<QByteArray> offeredMechanisms(const QByteArray& replyLine);
    // The mechanism for this kind of login among those offered; None when none fits.
    static Mechanism choose(const QList<QByteArray>& offered, RelayCredentials::Login::Kind kind);
    static QByteArray name(Mechanism mechanism);

    // The first command of the exchange.
    QByteArray begin(Mechanism mechanism, const RelayCredentials::Login& login);

    struct Step {
        enum class What { Send, LoggedIn, Refused };
        What what = What::Refused;
        QByteArray line;
    };
    // What follows the server's whole reply (the final line is what counts).
    Step reply(const QByteArray& reply);

    Mechanism mechanism() const { return m_mechanism; }

  private:
    Mechanism m_mechanism = Mechanism::None;
    QByteArray m_user;
    QByteArray m_secret;
    int m_challenges = 0;
};

} // namespace postwarden
