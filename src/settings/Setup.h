#pragma once

#include "settings/AppConfig.h"
#include "settings/AppStats.h"
#include "settings/ConfigFormModel.h"
#include "settings/IniSettings.h"
#include "settings/PasswordProtector.h"
#include "settings/SettingsNotice.h"
#include "settings/ZoneLists.h"
#include "utilities/WholeFile.h"

#include <QElapsedTimer>
#include <QSet>
#include <functional>

namespace postwarden {

class Clock;
class LogFile;
class PollSchedule;
class ProgramDirectory;

// The settings record, the statistics and the DNSBL zone lists, with their files
// config.dat, stats.dat and BLs.dat in the program directory, and the settings of postwarden.ini.
class Setup final {
  public:
    Setup(const ProgramDirectory& dir, const Clock& clock, LogFile& log, PollSchedule& polling);

    AppConfig config;
    // The settings of postwarden.ini.
    IniSettings more;
    AppStats stats;
    ZoneLists zones;
    // The Tools dialog's controls.
    ConfigFormModel form;

    // Told when a settings file could not be written, once until that file is written again.
    SettingsNotices notify;
    // Told whenever a settings file was written: a failure told before may be over.
    std::function<void()> written;

    // Returns whether config.dat was there; without it the settings are the defaults, and the
    // caller opens the setup wizard.
    bool loadSettings();
    void collectSettings();
    void applySettings();
    // False when config.dat could not be written; statistics and zones are saved all the same.
    bool saveSettings();
    static bool isAllDigits(const QString& text);

    void loadStats();
    bool saveStats();
    void countGoodMessage(double size);
    void countSpamMessage(double size);
    void countGoodMessage(const QString& sizeText) { countGoodMessage(AppStats::leadingNumber(sizeText)); }
    void countSpamMessage(const QString& sizeText) { countSpamMessage(AppStats::leadingNumber(sizeText)); }
    // While a queue of mail is filed, its counts are saved together: when the queue ends, and at
    // least once a second meanwhile, instead of one stats.dat per message. Holds nest.
    void holdCountedStats();
    void releaseCountedStats();

    void loadZoneLists();
    bool saveZoneLists();

    QString configPath() const;
    QString statsPath() const;
    QString zonesPath() const;
    QString iniPath() const;

  private:
    void readConfigFile();
    // Rewrites config.dat, as read into `data`, with its plain password sealed.
    void sealPlainPassword(const QByteArray& data);
    // Replaces a settings file whole (WholeFile::write); a failure is logged and reported.
    bool writeFile(const QString& path, const QByteArray& content, WholeFile::Access access,
                   WholeFile::Durability durability = WholeFile::Durability::Synced);
    void saveCountedStats();
    void reportWriteFailure(const QString& fileName, const QString& reason);

    const ProgramDirectory& m_dir;
    const Clock& m_clock;
    LogFile& m_log;
    PollSchedule& m_polling;
    PasswordProtector m_passwords;
    // The files whose failure the user was told of, until they are written again.
    QSet<QString> m_toldFailures;
    int m_countHolds = 0;
    bool m_countsUnsaved = false;
    QElapsedTimer m_countsSaved;
};

} // namespace postwarden
