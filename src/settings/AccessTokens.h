#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <chrono>

namespace postwarden {

class Clock;
class DesktopOpener;
class LogFile;
class ProgramDirectory;
class Setup;

// The access token the POP3 login (and the SMTP relay's) sends through SASL, for settings that
// log in with a token (IniSettings::Login):
//   - OAuth2: signIn() runs the authorization-code flow in the user's browser, with PKCE and a
//     loopback redirect (RFC 8252). The refresh token is kept by RefreshTokenStore; the access
//     token stays in memory and is refreshed shortly before it expires.
//   - a token command: its standard output is the token, run for every session.
// When the provider refuses the refresh, signInRequired() is emitted once, and no further
// refresh is tried until the user signs in again: polls go on without a loop of requests.
// Tokens are never written to the log.
class AccessTokens final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const ProgramDirectory& dir;
        LogFile& log;
        const Setup& setup;
        const Clock& clock;
        DesktopOpener& browser;
    };

    explicit AccessTokens(Parts parts, QObject* parent = nullptr);
    ~AccessTokens() override;

    // A token this much before its end counts as expired.
    static constexpr std::chrono::seconds refreshMargin{120};
    static constexpr std::chrono::milliseconds commandDeadline{30000};
    static constexpr std::chrono::milliseconds requestDeadline{30000};
    // The user has this long to finish the sign-in in the browser.
    static constexpr std::chrono::milliseconds signInDeadline{10 * 60 * 1000};

    // Whether the settings log in with a token rather than the password.
    bool inUse() const;
    // The token for the next login; empty (and logged) when none can be had.
    QCoro::Task<QByteArray> accessToken();
    // The server refused the token: the next login asks for a new one.
    void forgetAccessToken();
    // The browser sign-in; true once tokens came. The refresh token is kept, the access token
    // held for the next login.
    QCoro::Task<bool> signIn();
    bool signInNeeded() const { return m_signInNeeded; }
    bool signingIn() const { return m_signingIn; }

    // Tests keep the refresh token in the sealed file whatever the desktop runs.
    void useSealedFileOnly(bool only) { m_fileOnly = only; }

  Q_SIGNALS:
    // The provider refused the refresh token, or none is kept: the user must sign in again.
    void signInRequired();
    void signInEnded(bool signedIn);
    // The desktop could not open the sign-in page at `address`.
    void browserNotOpened(const QString& address);
    void refreshEnded();

  private:
    QString account() const;
    QCoro::Task<QByteArray> runTokenCommand();
    QCoro::Task<QByteArray> refresh();
    QCoro::Task<bool> keepRefreshToken(const QString& token);
    void requireSignIn(const QString& why);
    void holdAccessToken(const QByteArray& token, qint64 expiresInSeconds);

    Parts m_parts;
    QNetworkAccessManager m_network;
    QByteArray m_access;
    QDateTime m_expiry; // invalid: no end was given
    bool m_signInNeeded = false;
    bool m_signingIn = false;
    bool m_refreshing = false;
    bool m_fileOnly = false;
};

} // namespace postwarden
