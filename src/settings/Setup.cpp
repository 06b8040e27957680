#include "settings/Setup.h"

#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "settings/ConfigFile.h"
#include "settings/PackedWriter.h"
#include "settings/PollSchedule.h"
#include "settings/StatsFile.h"
#include "utilities/LogFile.h"
#include "utilities/WholeFile.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>

namespace postwarden {

Setup::Setup(const ProgramDirectory& dir, const Clock& clock, LogFile& log, PollSchedule& polling)
    : m_dir(dir), m_clock(clock), m_log(log), m_polling(polling), m_passwords(dir) {}

QString Setup::iniPath() const {
    return m_dir.file(IniSettings::fileName());
}

QString Setup::configPath() const {
    return m_dir.file(QStringLiteral("config.dat"));
}
QString Setup::statsPath() const {
    return m_dir.file(QStringLiteral("stats.dat"));
}
QString Setup::zonesPath() const {
    return m_dir.file(QStringLiteral("BLs.dat"));
}

bool Setup::isAllDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    return true;
}

void Setup::readConfigFile() {
    const std::optional<QByteArray> data = WholeFile::read(configPath());
    if (!data) {
        m_log.writeLog(QStringLiteral("config.dat could not be read; the default settings are used.\r\n"));
        return;
    }
    QByteArray stored;
    const int fields = ConfigFile::decode(*data, config, stored);
    if (fields < AppConfig::fieldCount) {
        m_log.writeLog(
            QStringLiteral(
                "config.dat is short: %1 of %2 settings were read, the others keep their defaults.\r\n")
                .arg(fields)
                .arg(AppConfig::fieldCount));
    }
    if (fields >= 4) {
        PasswordProtector::Outcome outcome;
        config.password = m_passwords.open(stored, &outcome);
        if (outcome == PasswordProtector::Outcome::Failed)
            m_log.writeLog(QStringLiteral(
                "The stored password could not be opened; enter it again in the Tools dialog.\r\n"));
        if (outcome == PasswordProtector::Outcome::Plain && !stored.isEmpty()) {
            sealPlainPassword(*data);
            return;
        }
    }
    // The file holds the sealed password, yet nobody but its owner has any business reading it.
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (QFile::permissions(configPath()) & others)
        QFile::setPermissions(configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void Setup::sealPlainPassword(const QByteArray& data) {
    // Only the password's field changes: the bytes before and after it are written back as read.
    qsizetype at = 0;
    const auto skipString = [&data, &at] {
        if (at + 2 > data.size())
            return false;
        at += 2 + qFromLittleEndian<quint16>(data.constData() + at);
        return at <= data.size();
    };
    if (!(skipString() && skipString() && skipString()))
        return;
    const qsizetype passwordAt = at;
    if (!skipString())
        return;
    const QByteArray sealed = m_passwords.seal(config.password);
    if (sealed.isEmpty()) {
        m_log.writeLog(QStringLiteral("The password in config.dat is stored in the clear and could not be "
                                      "protected: ") +
                       m_passwords.failure() + QStringLiteral(".\r\n"));
        reportWriteFailure(QStringLiteral("config.key"), m_passwords.failure());
        return;
    }
    PackedWriter field;
    field.writeRawString(sealed);
    const QByteArray record = data.left(passwordAt) + field.data() + data.mid(at);
    // Said only once config.key and config.dat are both in place.
    if (writeFile(configPath(), record, WholeFile::Access::OwnerOnly))
        m_log.writeLog(
            QStringLiteral("The password in config.dat was stored in the clear; it is now sealed, and "
                           "only the file's owner can read the file.\r\n"));
}

bool Setup::writeFile(const QString& path, const QByteArray& content, WholeFile::Access access,
                      WholeFile::Durability durability) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString reason;
    if (WholeFile::write(path, content, access, durability, &reason)) {
        m_toldFailures.remove(name);
        if (written)
            written();
        return true;
    }
    m_log.writeLog(name + QStringLiteral(" could not be written (") + reason +
                   QStringLiteral("); the old file was kept as it was.\r\n"));
    reportWriteFailure(name, reason);
    return false;
}

void Setup::reportWriteFailure(const QString& fileName, const QString& reason) {
    // Once: the statistics fail again at every message while the disk stays full.
    if (m_toldFailures.contains(fileName))
        return;
    m_toldFailures.insert(fileName);
    if (notify)
        notify({fileName, reason});
}

bool Setup::loadSettings() {
    config = AppConfig();
    more = IniSettings();
    more.load(iniPath());
    const bool present = QFile::exists(configPath());
    if (present) {
        readConfigFile();
        applySettings();
    }
    if (config.checkInterval == 0)
        config.checkInterval = 3;
    m_polling.applyInterval(config.checkInterval);
    loadStats();
    loadZoneLists();
    return present;
}

void Setup::collectSettings() {
    config.smtpServer = form.smtpServer;
    config.smtpLocalPort = form.smtpLocalPort;
    config.smtpUpstreamPort = form.smtpUpstreamPort;
    config.pop3Server = form.pop3Server;
    config.pop3LocalPort = form.pop3LocalPort;
    config.pop3UpstreamPort = form.pop3UpstreamPort;
    config.userName = form.userName;
    config.password = form.password;
    more.leaveMailOnServer = form.leaveMailOnServer;
    more.removeAfterDays = std::clamp(form.removeAfterDays, 0, IniSettings::longestRemoveAfterDays);
    more.allowUnencryptedLogin = form.allowUnencryptedLogin;
    more.login = form.login;
    more.oauthClientId = form.oauthClientId.trimmed();
    more.tokenCommand = form.tokenCommand.trimmed();

    const auto defaultWhenBlank = [](QString& field, QString& box, const char* fallback) {
        if (field.trimmed().isEmpty()) {
            field = QString::fromLatin1(fallback);
            box = field;
        }
    };
    defaultWhenBlank(config.smtpLocalPort, form.smtpLocalPort, "25");
    defaultWhenBlank(config.smtpUpstreamPort, form.smtpUpstreamPort, "25");
    defaultWhenBlank(config.pop3LocalPort, form.pop3LocalPort, "110");
    defaultWhenBlank(config.pop3UpstreamPort, form.pop3UpstreamPort, "110");

    config.checkInterval = static_cast<qint16>(form.checkInterval.selectedValue());
    m_polling.applyInterval(config.checkInterval);

    config.filterScripts = form.filterScripts.isSelected(flagYes);
    config.filterOffsite = form.filterOffsite.isSelected(flagYes);
    config.autoTrustRecipients = form.autoTrustRecipients.isSelected(flagYes);

    config.dnsblThreshold = static_cast<qint16>(form.dnsblThreshold.selectedValue());
    config.wordsThreshold = static_cast<qint16>(form.wordsThreshold.selectedValue());
    config.maxNewEmails = form.maxNewEmails.selectedValue();

    const auto action = [](const OptionGroup& group) {
        return group.isSelected(actionSequester) ? FilterAction::Sequester : FilterAction::Delete;
    };
    config.dnsblAction = action(form.dnsblAction);
    config.wordsAction = action(form.wordsAction);
    config.blacklistAction = action(form.blacklistAction);

    config.debugMode = form.debugMode.isSelected(flagYes);
    config.filterOrder =
        form.filterOrder.isSelected(0) ? FilterOrder::TrustFirst : FilterOrder::SpamTestsFirst;
}

void Setup::applySettings() {
    form.smtpServer = config.smtpServer;
    form.pop3Server = config.pop3Server;
    form.userName = config.userName;
    form.password = config.password;
    form.leaveMailOnServer = more.leaveMailOnServer;
    form.removeAfterDays = more.removeAfterDays;
    form.allowUnencryptedLogin = more.allowUnencryptedLogin;
    form.login = more.login;
    form.oauthClientId = more.oauthClientId;
    form.tokenCommand = more.tokenCommand;

    const auto digitsOrDefault = [](QString& field, QString& box, const char* fallback) {
        if (!isAllDigits(field))
            field = QString::fromLatin1(fallback);
        box = field;
    };
    digitsOrDefault(config.smtpLocalPort, form.smtpLocalPort, "25");
    digitsOrDefault(config.smtpUpstreamPort, form.smtpUpstreamPort, "25");
    digitsOrDefault(config.pop3LocalPort, form.pop3LocalPort, "110");
    digitsOrDefault(config.pop3UpstreamPort, form.pop3UpstreamPort, "110");

    form.checkInterval.selectValue(config.checkInterval);
    form.filterScripts.selectValue(AppConfig::packFlag(config.filterScripts));
    form.filterOffsite.selectValue(AppConfig::packFlag(config.filterOffsite));
    form.autoTrustRecipients.selectValue(AppConfig::packFlag(config.autoTrustRecipients));
    form.dnsblThreshold.selectValue(config.dnsblThreshold);
    form.wordsThreshold.selectValue(config.wordsThreshold);
    form.maxNewEmails.selectValue(config.maxNewEmails);
    form.dnsblAction.selectValue(AppConfig::packAction(config.dnsblAction));
    form.wordsAction.selectValue(AppConfig::packAction(config.wordsAction));
    form.blacklistAction.selectValue(AppConfig::packAction(config.blacklistAction));
    form.debugMode.selectValue(AppConfig::packFlag(config.debugMode));
    form.filterOrder.selectValue(AppConfig::packOrder(config.filterOrder));
}

bool Setup::saveSettings() {
    collectSettings();
    bool written = false;
    const QByteArray sealed = m_passwords.seal(config.password);
    if (!config.password.isEmpty() && sealed.isEmpty()) {
        m_log.writeLog(QStringLiteral("The password could not be protected (") + m_passwords.failure() +
                       QStringLiteral("); config.dat was not written.\r\n"));
        reportWriteFailure(QStringLiteral("config.key"), m_passwords.failure());
    } else {
        written = writeFile(configPath(), ConfigFile::encode(config, sealed), WholeFile::Access::OwnerOnly);
    }
    if (!more.save(iniPath()))
        m_log.writeLog(IniSettings::fileName() + QStringLiteral(" could not be written.\r\n"));
    saveStats();
    saveZoneLists();
    return written;
}

void Setup::loadStats() {
    const QString today = m_clock.shortDate();
    if (QFile::exists(statsPath())) {
        const std::optional<QByteArray> data = WholeFile::read(statsPath());
        const int fields = data ? StatsFile::decode(*data, stats) : 0;
        if (fields < AppStats::fieldCount) {
            m_log.writeLog(
                QStringLiteral(
                    "stats.dat is short or unreadable: %1 of %2 counters were read, the others keep "
                    "their values.\r\n")
                    .arg(fields)
                    .arg(AppStats::fieldCount));
            if (stats.firstStarted.isEmpty())
                stats.firstStarted = today;
        }
    } else {
        stats.firstStarted = today;
        stats.statsDay = today;
    }
    if (stats.statsDay != today) {
        stats.statsDay = today;
        stats.reservedDaily = QByteArray(8, '\0');
        stats.todayGood = 0;
        stats.todaySpam = 0;
        stats.todayGoodBytes = 0;
        stats.todaySpamBytes = 0;
    }
}

bool Setup::saveStats() {
    m_countsUnsaved = false;
    return writeFile(statsPath(), StatsFile::encode(stats), WholeFile::Access::Normal);
}

void Setup::saveCountedStats() {
    // The file is replaced whole like the others, every step checked, but not synced: a sync
    // costs about 12 ms here, and a power cut may cost the last few counts. The saves at
    // shutdown and from the Tools dialog are synced.
    constexpr qint64 heldAtMostMs = 1000;
    if (m_countHolds > 0 && m_countsSaved.isValid() && m_countsSaved.elapsed() < heldAtMostMs) {
        m_countsUnsaved = true;
        return;
    }
    m_countsUnsaved = false;
    m_countsSaved.start();
    writeFile(statsPath(), StatsFile::encode(stats), WholeFile::Access::Normal,
              WholeFile::Durability::Unsynced);
}

void Setup::holdCountedStats() {
    ++m_countHolds;
}

void Setup::releaseCountedStats() {
    if (m_countHolds > 0)
        --m_countHolds;
    if (m_countHolds == 0 && m_countsUnsaved) {
        m_countsSaved.invalidate();
        saveCountedStats();
    }
}

void Setup::countGoodMessage(double size) {
    stats.todayGood += 1;
    stats.totalGood += 1;
    stats.todayGoodBytes += size;
    stats.totalGoodBytes += size;
    saveCountedStats();
}

void Setup::countSpamMessage(double size) {
    stats.todaySpam += 1;
    stats.totalSpam += 1;
    stats.todaySpamBytes += size;
    stats.totalSpamBytes += size;
    saveCountedStats();
}

void Setup::loadZoneLists() {
    if (!zones.toBeUsed().isEmpty())
        return;
    if (QFile::exists(zonesPath())) {
        // Read no further than the reader uses: one byte past its limit tells that there is more.
        QFile file(zonesPath());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.read(ZoneLists::maxBytes + 1);
            if (file.error() == QFileDevice::NoError) {
                zones.clear();
                const QString notice = ZoneLists::notice(QStringLiteral("BLs.dat"), zones.readFile(data));
                if (!notice.isEmpty())
                    m_log.writeLog(notice);
                return;
            }
        }
        // The file stays as it is: it may be readable again at the next load.
        m_log.writeLog(QStringLiteral("BLs.dat could not be read; the default zones are used.\r\n"));
        zones.clear();
        zones.fillDefaults();
        return;
    }
    zones.clear();
    zones.fillDefaults();
    saveZoneLists();
}

bool Setup::saveZoneLists() {
    if (zones.toBeUsed().isEmpty())
        return false;
    return writeFile(zonesPath(), zones.toFile(), WholeFile::Access::Normal);
}

} // namespace postwarden
