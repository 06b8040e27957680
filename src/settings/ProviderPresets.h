#pragma once

#include "settings/IniSettings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace postwarden {

struct AppConfig;
class ConfigFormModel;

// The settings of today's large mail providers, from the data file providers.json built into
// the program: the POP3 and SMTP servers, and how the user signs in (OAuth2 with the provider's
// endpoints, or an app password). The setup wizard and the Tools dialog fill their fields from
// the user's address; the user can still change every field.
class ProviderPresets final {
  public:
    struct Server {
        QString host;
        quint16 port = 0;
        bool implicitTls = false; // TLS from the first byte; otherwise STLS/STARTTLS
    };
    struct Preset {
        QString name;
        QStringList domains;
        Server pop3;
        Server smtp;
        bool oauth2 = false;
        QString authorizationUrl;
        QString tokenUrl;
        QString scope;
        QString appPasswordPage; // where an app password is made, for providers without OAuth2
    };

    // The presets of the built-in data file.
    static const ProviderPresets& builtIn();
    // Reads a data file's text; presets without a name, a domain or a POP3 server are left out.
    static ProviderPresets fromJson(const QByteArray& json);

    const QList<Preset>& presets() const { return m_presets; }
    // The preset for the domain of `address` ("Alice@GMail.com"); none for an unknown domain.
    std::optional<Preset> forAddress(const QString& address) const;

    // Fills the servers, the ports and the sign-in from `preset`, and the user name from the
    // address. The OAuth2 client ID is left as it is: it belongs to the build or the user.
    static void apply(const Preset& preset, const QString& address, AppConfig& config, IniSettings& more);

    // The same for the Tools dialog's boxes, from which the settings are collected.
    static void apply(const Preset& preset, const QString& address, ConfigFormModel& form, IniSettings& more);

  private:
    QList<Preset> m_presets;
};

} // namespace postwarden
