#include "settings/ProviderPresets.h"

#include "settings/AppConfig.h"
#include "settings/ConfigFormModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace postwarden {

namespace {
ProviderPresets::Server readServer(const QJsonObject& object) {
    ProviderPresets::Server server;
    server.host = object.value(QStringLiteral("host")).toString().trimmed();
    const int port = object.value(QStringLiteral("port")).toInt();
    server.port = port > 0 && port <= 65535 ? quint16(port) : 0;
    server.implicitTls = object.value(QStringLiteral("security")).toString() == QLatin1String("tls");
    return server;
}
} // namespace

const ProviderPresets& ProviderPresets::builtIn() {
    static const ProviderPresets presets = [] {
        QFile file(QStringLiteral(":/postwarden/providers.json"));
        return file.open(QIODevice::ReadOnly) ? fromJson(file.readAll()) : ProviderPresets();
    }();
    return presets;
}

ProviderPresets ProviderPresets::fromJson(const QByteArray& json) {
    ProviderPresets out;
    const QJsonArray providers =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("providers")).toArray();
    for (const QJsonValue& value : providers) {
        const QJsonObject object = value.toObject();
        Preset preset;
        preset.name = object.value(QStringLiteral("name")).toString();
        for (const QJsonValue& domain : object.value(QStringLiteral("domains")).toArray())
            preset.domains.append(domain.toString().trimmed().toLower());
        preset.domains.removeAll(QString());
        preset.pop3 = readServer(object.value(QStringLiteral("pop3")).toObject());
        preset.smtp = readServer(object.value(QStringLiteral("smtp")).toObject());
        preset.oauth2 = object.value(QStringLiteral("signIn")).toString() == QLatin1String("oauth2");
        const QJsonObject oauth2 = object.value(QStringLiteral("oauth2")).toObject();
        preset.authorizationUrl = oauth2.value(QStringLiteral("authorizationUrl")).toString();
        preset.tokenUrl = oauth2.value(QStringLiteral("tokenUrl")).toString();
        preset.scope = oauth2.value(QStringLiteral("scope")).toString();
        preset.appPasswordPage = object.value(QStringLiteral("appPasswordPage")).toString();
        if (preset.oauth2 && (preset.authorizationUrl.isEmpty() || preset.tokenUrl.isEmpty()))
            continue;
        if (!preset.name.isEmpty() && !preset.domains.isEmpty() && !preset.pop3.host.isEmpty() &&
            preset.pop3.port)
            out.m_presets.append(preset);
    }
    return out;
}

std::optional<ProviderPresets::Preset> ProviderPresets::forAddress(const QString& address) const {
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0)
        return std::nullopt;
    const QString domain = address.mid(at + 1).trimmed().toLower();
    for (const Preset& preset : m_presets) {
        if (preset.domains.contains(domain))
            return preset;
    }
    return std::nullopt;
}

namespace {
void applySignIn(const ProviderPresets::Preset& preset, IniSettings& more) {
    if (preset.oauth2) {
        more.login = IniSettings::Login::OAuth2;
        more.oauthAuthorizationUrl = preset.authorizationUrl;
        more.oauthTokenUrl = preset.tokenUrl;
        more.oauthScope = preset.scope;
    } else {
        more.login = IniSettings::Login::Password;
    }
}
} // namespace

void ProviderPresets::apply(const Preset& preset, const QString& address, AppConfig& config,
                            IniSettings& more) {
    config.userName = address.trimmed();
    config.pop3Server = preset.pop3.host;
    config.pop3UpstreamPort = QString::number(preset.pop3.port);
    if (!preset.smtp.host.isEmpty() && preset.smtp.port) {
        config.smtpServer = preset.smtp.host;
        config.smtpUpstreamPort = QString::number(preset.smtp.port);
    }
    applySignIn(preset, more);
}

void ProviderPresets::apply(const Preset& preset, const QString& address, ConfigFormModel& form,
                            IniSettings& more) {
    form.userName = address.trimmed();
    form.pop3Server = preset.pop3.host;
    form.pop3UpstreamPort = QString::number(preset.pop3.port);
    if (!preset.smtp.host.isEmpty() && preset.smtp.port) {
        form.smtpServer = preset.smtp.host;
        form.smtpUpstreamPort = QString::number(preset.smtp.port);
    }
    applySignIn(preset, more);
    form.login = more.login;
}

} // namespace postwarden
