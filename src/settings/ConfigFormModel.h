#pragma once

#include "settings/IniSettings.h"
#include "settings/OptionGroup.h"

#include <QString>

namespace postwarden {

// What the Tools dialog's settings controls hold: the text boxes and the option groups.
// The dialog only shows this model; collecting and applying settings work on it.
class ConfigFormModel final {
  public:
    ConfigFormModel();

    QString smtpServer;
    QString pop3Server;
    QString userName;
    QString password;
    QString pop3LocalPort = QStringLiteral("110");
    QString pop3UpstreamPort = QStringLiteral("110");
    QString smtpLocalPort = QStringLiteral("25");
    QString smtpUpstreamPort = QStringLiteral("25");
    // "Leave mail on the server", and "Remove from the server after N days" (0: never).
    bool leaveMailOnServer = false;
    int removeAfterDays = 0;
    // "Allow unencrypted login".
    bool allowUnencryptedLogin = false;
    // How the program logs in to the POP3 server; the OAuth2 client ID and the token command
    // of the other two kinds. The password box serves the password kind only.
    IniSettings::Login login = IniSettings::Login::Password;
    QString oauthClientId;
    QString tokenCommand;

    OptionGroup checkInterval;
    OptionGroup filterScripts;
    OptionGroup filterOffsite;
    OptionGroup autoTrustRecipients;
    OptionGroup dnsblThreshold;
    OptionGroup dnsblAction;
    OptionGroup wordsThreshold;
    OptionGroup wordsAction;
    OptionGroup maxNewEmails;
    OptionGroup debugMode;
    OptionGroup filterOrder;
    OptionGroup blacklistAction;

  private:
    static OptionGroup yesNo(const QString& caption, double initial);
    static OptionGroup sequesterDelete(const QString& caption);
    static OptionGroup percentages(const QString& caption, double initial);
};

} // namespace postwarden
