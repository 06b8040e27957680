#pragma once

#include <QString>
#include <functional>

namespace postwarden {

// A settings file that could not be written. The old file was left exactly as it was; the log
// has the reason, and the application decides what the user sees.
struct SettingsNotice {
    // config.dat, config.key, stats.dat or BLs.dat.
    QString fileName;
    // The step that failed and the system's reason, e.g. "writing: No space left on device".
    QString reason;
};

using SettingsNotices = std::function<void(const SettingsNotice&)>;

} // namespace postwarden
