#pragma once

#include <QString>

namespace postwarden {

// The settings that config.dat has no field for, in a second file beside it, postwarden.ini
// (an INI file, so that later settings need no new layout). config.dat keeps its own layout.
class IniSettings final {
  public:
    static QString fileName() { return QStringLiteral("postwarden.ini"); }

    // "Leave mail on the server": nothing is deleted on the server after it is spooled.
    bool leaveMailOnServer = false;
    // "Remove from the server after N days", with mail left on the server; 0 is never.
    int removeAfterDays = 0;
    static constexpr int longestRemoveAfterDays = 3650;
    // "Allow unencrypted login": the POP3 password may cross to another machine in the clear
    // (a server offering neither port 995 nor STLS).
    bool allowUnencryptedLogin = false;

    // How the program logs in to the POP3 server: with the password (USER/PASS), with an
    // OAuth2 access token from the browser sign-in, or with the output of the user's own token
    // command. The tokens go through SASL (AUTH XOAUTH2 or OAUTHBEARER).
    enum class Login { Password, OAuth2, TokenCommand };
    Login login = Login::Password;
    // The OAuth2 client this installation signs in as, and the provider's endpoints and scope.
    // The client ID defaults to the one the build was made with.
    QString oauthClientId = QStringLiteral(POSTWARDEN_OAUTH_CLIENT_ID);
    QString oauthClientSecret; // some providers give installed programs one; it is not secret
    QString oauthAuthorizationUrl;
    QString oauthTokenUrl;
    QString oauthScope;
    // Run before each session; its standard output is the access token.
    QString tokenCommand;

    // The learned stage: whether it runs on mail the chain leaves pending, the score at or
    // above which it rejects, the score below which mail is surely good, and "Accept mail the
    // filter is sure is good" (otherwise such mail waits like the rest).
    // The thresholds were chosen on the older half of the mail corpus alone, in time order:
    // each of its later two thirds was scored by a base model of the mail before it with 50,
    // 200 or 1000 decisions learned on top. No good mail there scored above 0.41, so 0.9
    // leaves a wide margin and still takes most spam; none of its 167 spam fell below 0.01.
    bool learnedEnabled = true;
    double learnedSpamThreshold = 0.9;
    double learnedHamThreshold = 0.01;
    bool acceptSureGood = false;

    // Reads the file at `path`; a missing file or a missing key keeps the default.
    void load(const QString& path);
    // Writes the file at `path`; false when it could not be written.
    bool save(const QString& path) const;
};

} // namespace postwarden
