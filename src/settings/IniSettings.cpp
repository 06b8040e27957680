#include "settings/IniSettings.h"

#include <QSettings>
#include <algorithm>

namespace postwarden {

namespace {
const QString leaveKey = QStringLiteral("upstream/leaveMailOnServer");
const QString removeKey = QStringLiteral("upstream/removeAfterDays");
const QString unencryptedKey = QStringLiteral("upstream/allowUnencryptedLogin");
const QString loginKey = QStringLiteral("upstream/login");
const QString clientIdKey = QStringLiteral("oauth2/clientId");
const QString clientSecretKey = QStringLiteral("oauth2/clientSecret");
const QString authorizationKey = QStringLiteral("oauth2/authorizationUrl");
const QString tokenKey = QStringLiteral("oauth2/tokenUrl");
const QString scopeKey = QStringLiteral("oauth2/scope");
const QString commandKey = QStringLiteral("upstream/tokenCommand");

QString loginName(IniSettings::Login login) {
    switch (login) {
    case IniSettings::Login::OAuth2:
        return QStringLiteral("oauth2");
    case IniSettings::Login::TokenCommand:
        return QStringLiteral("command");
    case IniSettings::Login::Password:
        break;
    }
    return QStringLiteral("password");
}

const QString learnedKey = QStringLiteral("learned/enabled");
const QString spamThresholdKey = QStringLiteral("learned/spamThreshold");
const QString hamThresholdKey = QStringLiteral("learned/hamThreshold");
const QString acceptSureGoodKey = QStringLiteral("learned/acceptSureGood");

// A threshold is a score between 0 and 1; anything else keeps the default.
double threshold(const QSettings& file, const QString& key, double fallback) {
    bool number = false;
    const double value = file.value(key, fallback).toDouble(&number);
    return number && value >= 0.0 && value <= 1.0 ? value : fallback;
}
} // namespace

void IniSettings::load(const QString& path) {
    const QSettings file(path, QSettings::IniFormat);
    leaveMailOnServer = file.value(leaveKey, false).toBool();
    bool number = false;
    const int days = file.value(removeKey, 0).toInt(&number);
    removeAfterDays = number ? std::clamp(days, 0, longestRemoveAfterDays) : 0;
    allowUnencryptedLogin = file.value(unencryptedKey, false).toBool();
    const QString login = file.value(loginKey).toString();
    this->login = login == loginName(Login::OAuth2)         ? Login::OAuth2
                  : login == loginName(Login::TokenCommand) ? Login::TokenCommand
                                                            : Login::Password;
    oauthClientId = file.value(clientIdKey, QStringLiteral(POSTWARDEN_OAUTH_CLIENT_ID)).toString();
    oauthClientSecret = file.value(clientSecretKey).toString();
    oauthAuthorizationUrl = file.value(authorizationKey).toString();
    oauthTokenUrl = file.value(tokenKey).toString();
    oauthScope = file.value(scopeKey).toString();
    tokenCommand = file.value(commandKey).toString();
    const IniSettings defaults;
    learnedEnabled = file.value(learnedKey, defaults.learnedEnabled).toBool();
    learnedSpamThreshold = threshold(file, spamThresholdKey, defaults.learnedSpamThreshold);
    learnedHamThreshold = threshold(file, hamThresholdKey, defaults.learnedHamThreshold);
    // A ham threshold above the spam threshold would call the same mail both.
    learnedHamThreshold = std::min(learnedHamThreshold, learnedSpamThreshold);
    acceptSureGood = file.value(acceptSureGoodKey, defaults.acceptSureGood).toBool();
}

bool IniSettings::save(const QString& path) const {
    QSettings file(path, QSettings::IniFormat);
    file.setValue(leaveKey, leaveMailOnServer);
    file.setValue(removeKey, removeAfterDays);
    file.setValue(unencryptedKey, allowUnencryptedLogin);
    file.setValue(loginKey, loginName(login));
    file.setValue(clientIdKey, oauthClientId);
    file.setValue(clientSecretKey, oauthClientSecret);
    file.setValue(authorizationKey, oauthAuthorizationUrl);
    file.setValue(tokenKey, oauthTokenUrl);
    file.setValue(scopeKey, oauthScope);
    file.setValue(commandKey, tokenCommand);
    file.setValue(learnedKey, learnedEnabled);
    file.setValue(spamThresholdKey, learnedSpamThreshold);
    file.setValue(hamThresholdKey, learnedHamThreshold);
    file.setValue(acceptSureGoodKey, acceptSureGood);
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace postwarden
