#pragma once

#include <QString>

namespace postwarden {

inline constexpr int versionMajor = POSTWARDEN_VERSION_MAJOR;
inline constexpr int versionMinor = POSTWARDEN_VERSION_MINOR;
inline constexpr int versionRevision = POSTWARDEN_VERSION_REVISION;

// "1.1.78"
inline QString versionText() {
    return QString::number(versionMajor) + QLatin1Char('.') + QString::number(versionMinor) +
           QLatin1Char('.') + QString::number(versionRevision);
}

} // namespace postwarden
