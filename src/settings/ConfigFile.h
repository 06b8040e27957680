#pragma once

#include "settings/AppConfig.h"

#include <QByteArray>

namespace postwarden {

// The packed layout of config.dat. The password slot holds whatever stored form the caller
// passes; turning it into the password is PasswordProtector's work.
class ConfigFile final {
  public:
    static QByteArray encode(const AppConfig& config, const QByteArray& storedPassword);

    // Reads one record from the start of the data over `config`. Fields the data does not hold
    // whole keep their values. Returns how many of the 21 fields were read.
    static int decode(const QByteArray& data, AppConfig& config, QByteArray& storedPassword);
};

} // namespace postwarden
