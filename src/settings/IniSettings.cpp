#include "settings/IniSettings.h"

#include <QSettings>
#include <algorithm>

namespace postwarden {

namespace {
const QString leaveKey = QStringLiteral("upstream/leaveMailOnServer");
const QString removeKey = QStringLiteral("upstream/removeAfterDays");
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
    file.setValue(learnedKey, learnedEnabled);
    file.setValue(spamThresholdKey, learnedSpamThreshold);
    file.setValue(hamThresholdKey, learnedHamThreshold);
    file.setValue(acceptSureGoodKey, acceptSureGood);
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace postwarden
