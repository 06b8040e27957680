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

    // The learned stage: whether it runs on mail the chain leaves pending, the score at or
    // above which it rejects, the score below which mail is surely good, and "Accept mail the
    // filter is sure is good" (otherwise such mail waits like the rest).
    bool learnedEnabled = true;
    double learnedSpamThreshold = 0.9;
    double learnedHamThreshold = 0.2;
    bool acceptSureGood = false;

    // Reads the file at `path`; a missing file or a missing key keeps the default.
    void load(const QString& path);
    // Writes the file at `path`; false when it could not be written.
    bool save(const QString& path) const;
};

} // namespace postwarden
