#include "servers/RelayLogin.h"

namespace postwarden {

namespace {
const QByteArray crlf = QByteArrayLiteral("\r\n");

// A line break in a user name or secret would end the command early and start another.
QByteArray oneLine(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}

// The reply's last line: the one that carries its final code (RFC 5321 4.2.1).
QByteArray finalLine(const QByteArray& reply) {
    QByteArray text = reply;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return text.mid(text.lastIndexOf('\n') + 1);
}
} // namespace

QList<QByteArray> RelayLogin::offeredMechanisms(const QByteArray& replyLine) {
    if (replyLine.size() < 4 || !replyLine.startsWith("250") ||
        (replyLine.at(3) != '-' && replyLine.at(3) != ' '))
        return {};
    const QByteArray keyword = replyLine.mid(4).trimmed().toUpper();
    if (!keyword.startsWith("AUTH") || keyword.size() < 5 || (keyword.at(4) != ' ' && keyword.at(4) != '='))
        return {};
    QList<QByteArray> mechanisms;
    for (const QByteArray& word : keyword.mid(5).simplified().split(' ')) {
        if (!word.isEmpty())
            mechanisms.append(word);
    }
    return mechanisms;
}

RelayLogin::Mechanism RelayLogin::choose(const QList<QByteArray>& offered,
                                         RelayCredentials::Login::Kind kind) {
    using Kind = RelayCredentials::Login::Kind;
    const auto pick = [&](std::initializer_list<Mechanism> preferred) {
        for (Mechanism m : preferred) {
            if (offered.contains(name(m)))
                return m;
        }
        return Mechanism::None;
    };
    switch (kind) {
    case Kind::Password:
        return pick({Mechanism::Plain, Mechanism::Login});
    case Kind::AccessToken:
        return pick({Mechanism::XOAuth2, Mechanism::OAuthBearer});
    case Kind::None:
        break;
    }
    return Mechanism::None;
}

QByteArray RelayLogin::name(Mechanism mechanism) {
    switch (mechanism) {
    case Mechanism::Plain:
        return QByteArrayLiteral("PLAIN");
    case Mechanism::Login:
        return QByteArrayLiteral("LOGIN");
    case Mechanism::XOAuth2:
        return QByteArrayLiteral("XOAUTH2");
    case Mechanism::OAuthBearer:
        return QByteArrayLiteral("OAUTHBEARER");
    case Mechanism::None:
        break;
    }
    return {};
}

QByteArray RelayLogin::begin(Mechanism mechanism, const RelayCredentials::Login& login) {
    m_mechanism = mechanism;
    m_user = oneLine(login.user);
    m_secret = oneLine(login.secret);
    m_challenges = 0;
    const QByteArray command = "AUTH " + name(mechanism);
    switch (mechanism) {
    case Mechanism::Plain:
        // RFC 4616: authorization identity (empty), user, password, with NUL between them.
        return command + ' ' + (QByteArray(1, '\0') + m_user + '\0' + m_secret).toBase64() + crlf;
    case Mechanism::Login:
        return command + crlf;
    case Mechanism::XOAuth2:
        return command + ' ' +
               ("user=" + m_user + "\x01" + "auth=Bearer " + m_secret + "\x01\x01").toBase64() + crlf;
    case Mechanism::OAuthBearer:
        // RFC 7628 3.1: the GS2 header naming the user, then the token.
        return command + ' ' +
               ("n,a=" + m_user + ",\x01" + "auth=Bearer " + m_secret + "\x01\x01").toBase64() + crlf;
    case Mechanism::None:
        break;
    }
    return {};
}

RelayLogin::Step RelayLogin::reply(const QByteArray& reply) {
    const QByteArray line = finalLine(reply);
    Step step;
    if (line.startsWith("235")) {
        step.what = Step::What::LoggedIn;
    } else if (line.startsWith("334")) {
        step.what = Step::What::Send;
        ++m_challenges;
        if (m_mechanism == Mechanism::Login && m_challenges == 1)
            step.line = m_user.toBase64() + crlf;
        else if (m_mechanism == Mechanism::Login && m_challenges == 2)
            step.line = m_secret.toBase64() + crlf;
        else if (m_mechanism == Mechanism::XOAuth2 && m_challenges == 1)
            // The token was refused; the challenge carries why, and an empty answer ends the exchange.
            step.line = crlf;
        else if (m_mechanism == Mechanism::OAuthBearer && m_challenges == 1)
            step.line = QByteArrayLiteral("AQ==\r\n"); // RFC 7628 3.2.3: a single %x01
        else
            step.line = QByteArrayLiteral("*\r\n"); // RFC 4954 4: the client cancels
        return step;
    }
    m_user.fill('\0');
    m_secret.fill('\0');
    m_user.clear();
    m_secret.clear();
    return step;
}

} // namespace postwarden
