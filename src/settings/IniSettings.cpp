#include "settings/IniSettings.h"

#include <QSettings>
#include <algorithm>

namespace postwarden {

namespace {
const QString leaveKey = QStringLiteral("upstream/leaveMailOnServer");
const QString removeKey = QStringLiteral("upstream/removeAfterDays");
const QString unencryptedKey = QStringLiteral("upstream/allowUnencryptedLogin");
} // namespace

void IniSettings::load(const QString& path) {
    const QSettings file(path, QSettings::IniFormat);
    leaveMailOnServer = file.value(leaveKey, false).toBool();
    bool number = false;
    const int days = file.value(removeKey, 0).toInt(&number);
    removeAfterDays = number ? std::clamp(days, 0, longestRemoveAfterDays) : 0;
    allowUnencryptedLogin = file.value(unencryptedKey, false).toBool();
}

bool IniSettings::save(const QString& path) const {
    QSettings file(path, QSettings::IniFormat);
    file.setValue(leaveKey, leaveMailOnServer);
    file.setValue(removeKey, removeAfterDays);
    file.setValue(unencryptedKey, allowUnencryptedLogin);
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace postwarden
