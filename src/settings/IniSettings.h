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
    // The thresholds were chosen on the older half of the mail corpus, in time order: models
    // of 50, 200 and 1000 decisions scored the newer mail of that half. Only the surest scores
    // kept the good mail rejected at 0.25 % or less for the smaller models; below 0.01, no more
    // than 0.5 % of the spam fell.
    bool learnedEnabled = true;
    double learnedSpamThreshold = 0.99;
    double learnedHamThreshold = 0.01;
    bool acceptSureGood = false;

    // Reads the file at `path`; a missing file or a missing key keeps the default.
    void load(const QString& path);
    // Writes the file at `path`; false when it could not be written.
    bool save(const QString& path) const;
};

} // namespace postwarden
