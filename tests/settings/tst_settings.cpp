#include "settings/ConfigFile.h"
#include "support/FullDisk.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

using namespace postwarden;
using namespace postwarden::test;

namespace {
qint16 int16At(const QByteArray& data, int offset) {
    return qFromLittleEndian<qint16>(data.constData() + offset);
}
double doubleAt(const QByteArray& data, int offset) {
    const quint64 bits = qFromLittleEndian<quint64>(data.constData() + offset);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
QByteArray defaultRecord() {
    return ConfigFile::encode(AppConfig(), {});
}
} // namespace

class TestSettings final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Every settings file on a full disk: the old files stay as they were, each failure is
    // logged, and the user is told once per file until it is written again.
    void fullDiskKeepsEveryFileAndTellsOnce() {
        FullDisk disk(256 * 1024);
        QVERIFY(disk.isMounted());
        TestEnvironment env;
        const ProgramDirectory dir(disk.path());
        Setup setup(dir, env.clock, env.log, env.polling);
        QList<SettingsNotice> notices;
        setup.notify = [&notices](const SettingsNotice& n) { notices << n; };
        AppConfig plain;
        plain.pop3Server = QStringLiteral("pop.example");
        QFile config(disk.file(QStringLiteral("config.dat")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(ConfigFile::encode(plain, "plain secret"));
        config.close();
        setup.loadSettings(); // writes BLs.dat, the zones being missing
        QVERIFY(setup.saveStats());
        const QStringList skip = {QStringLiteral(".filler")};
        QVERIFY(QFile::remove(disk.file(QStringLiteral("config.key"))));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(ConfigFile::encode(plain, "plain secret"));
        config.close();
        const auto before = FullDisk::snapshot(disk.path(), skip);
        QCOMPARE(before.keys(), (QStringList{"BLs.dat", "config.dat", "stats.dat"}));

        const qsizetype logged = env.logText().size();
        QVERIFY(disk.fill());
        // The plain password cannot be sealed: no key can be made, and nothing is written.
        setup.stats = AppStats();
        setup.zones.clear();
        setup.loadSettings();
        QCOMPARE(setup.config.password, QStringLiteral("plain secret"));
        for (int i = 0; i < 3; ++i)
            setup.countGoodMessage(10);
        QVERIFY(!setup.saveSettings());
        QVERIFY(!setup.saveZoneLists());
        QCOMPARE(FullDisk::snapshot(disk.path(), skip), before);
        QStringList told;
        for (const SettingsNotice& notice : notices) {
            told << notice.fileName;
            QVERIFY2(notice.reason.contains(QLatin1String("No space left on device")),
                     qPrintable(notice.reason));
        }
        QCOMPARE(told, (QStringList{"config.key", "stats.dat", "BLs.dat"}));
        const QByteArray log = env.logText().mid(logged);
        QVERIFY(!log.contains("is now sealed"));
        QVERIFY(
            log.contains("stats.dat could not be written (writing: No space left on device); the old file "
                         "was kept as it was."));

        // With room, each file is written again; a later failure is told once more.
        disk.makeRoom();
        QVERIFY(setup.saveStats());
        QVERIFY(setup.saveSettings());
        QVERIFY(QFileInfo(disk.file(QStringLiteral("config.key"))).size() > 0);
        QVERIFY(disk.fill());
        QVERIFY(!setup.saveStats());
        QCOMPARE(notices.size(), 4);
        QCOMPARE(notices.last().fileName, QStringLiteral("stats.dat"));
    }

    void defaultRecordLayout() {
        TestEnvironment env;
        QVERIFY(!env.setup.loadSettings());
        QVERIFY(env.setup.saveSettings());
        const QByteArray file = env.readFile(QStringLiteral("config.dat"));
        QCOMPARE(file.size(), 66);
        QCOMPARE(file, defaultRecord());
        // Four empty strings, then the numbers at their packed offsets.
        for (int offset : {0, 2, 4, 6})
            QCOMPARE(int16At(file, offset), qint16(0));
        QCOMPARE(int16At(file, 8), qint16(3));            // checkInterval
        QCOMPARE(file.mid(10, 10), QByteArray(10, '\0')); // reservedConfig
        QCOMPARE(int16At(file, 20), qint16(-1));          // filterScripts
        QCOMPARE(int16At(file, 22), qint16(-1));          // filterOffsite
        QCOMPARE(int16At(file, 24), qint16(-1));          // autoTrustRecipients
        QCOMPARE(int16At(file, 26), qint16(30));          // dnsblThreshold
        QCOMPARE(int16At(file, 28), qint16(1));           // dnsblAction
        QCOMPARE(int16At(file, 30), qint16(10));          // wordsThreshold
        QCOMPARE(int16At(file, 32), qint16(1));           // wordsAction
        QCOMPARE(doubleAt(file, 34), 30.0);               // maxNewEmails
        QCOMPARE(int16At(file, 42), qint16(0));           // debugMode
        QCOMPARE(file.mid(44, 5), QByteArray("\x03\x00"
                                             "110",
                                             5));
        QCOMPARE(file.mid(49, 5), QByteArray("\x03\x00"
                                             "110",
                                             5));
        QCOMPARE(file.mid(54, 4), QByteArray("\x02\x00"
                                             "25",
                                             4));
        QCOMPARE(file.mid(58, 4), QByteArray("\x02\x00"
                                             "25",
                                             4));
        QCOMPARE(int16At(file, 62), qint16(0)); // filterOrder
        QCOMPARE(int16At(file, 64), qint16(1)); // blacklistAction
        QVERIFY(!(QFile(env.path(QStringLiteral("config.dat"))).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther)));
    }

    void missingFileOpensWizardWithDefaults() {
        TestEnvironment env;
        QVERIFY(!env.setup.loadSettings());
        QCOMPARE(env.setup.config, AppConfig());
        QCOMPARE(env.polling.pollMinutes(), 3);
        QCOMPARE(env.polling.pollCountdown(), 3);
        QVERIFY(!QFile::exists(env.path(QStringLiteral("config.dat"))));
    }

    void reservedBytesSurviveSave() {
        TestEnvironment env;
        AppConfig stored;
        stored.reservedConfig = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\xff", 10);
        stored.pop3Server = QStringLiteral("pop.example.com");
        env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(stored, {}));
        QVERIFY(env.setup.loadSettings());
        QVERIFY(env.setup.saveSettings());
        const QByteArray file = env.readFile(QStringLiteral("config.dat"));
        QCOMPARE(file.mid(2 + 0 + 2 + 15 + 2 + 2 + 2, 10), stored.reservedConfig);
    }

    void plainPasswordLoadsAndIsSealedOnSave() {
        TestEnvironment env;
        AppConfig stored;
        stored.password = QStringLiteral("s3cret-Pass");
        env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(stored, "s3cret-Pass"));
        QVERIFY(env.setup.loadSettings());
        QCOMPARE(env.setup.config.password, QStringLiteral("s3cret-Pass"));

        QVERIFY(env.setup.saveSettings());
        const QByteArray file = env.readFile(QStringLiteral("config.dat"));
        QVERIFY(!file.contains("s3cret-Pass"));
        QVERIFY(file.contains(PasswordProtector::marker));
        QVERIFY(!env.logText().contains("s3cret-Pass"));
        const QFileDevice::Permissions keyPermissions =
            QFile(env.path(QStringLiteral("config.key"))).permissions();
        QVERIFY(keyPermissions & QFileDevice::ReadOwner);
        QVERIFY(!(keyPermissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));

        // A new run reads the sealed form back.
        env.restart();
        QCOMPARE(env.setup.config.password, QStringLiteral("s3cret-Pass"));
    }

    // A plain password, or a file others can read, is mended as soon as the settings load, not
    // only at the next save; nothing but the password's field changes.
    void plainOrOpenFileIsProtectedAtLoad_data() {
        QTest::addColumn<QByteArray>("storedPassword");
        QTest::newRow("plain password") << QByteArray("s3cret-Pass");
        QTest::newRow("sealed, readable by others") << QByteArray();
    }

    void plainOrOpenFileIsProtectedAtLoad() {
        QFETCH(QByteArray, storedPassword);
        TestEnvironment env;
        AppConfig stored;
        stored.pop3Server = QStringLiteral("pop.example.org");
        stored.filterScripts = false;
        QByteArray field = storedPassword;
        if (field.isEmpty())
            field = PasswordProtector(env.dir).seal(QStringLiteral("sealed-Pass"));
        const QByteArray tail("trailing bytes after the record");
        const QByteArray before = ConfigFile::encode(stored, field) + tail;
        env.writeFile(QStringLiteral("config.dat"), before);
        const QString path = env.path(QStringLiteral("config.dat"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));

        QVERIFY(env.setup.loadSettings());

        const QByteArray after = env.readFile(QStringLiteral("config.dat"));
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(!after.contains("s3cret-Pass"));
        QVERIFY(after.contains(PasswordProtector::marker));
        // Every field after the password is as it was.
        const qsizetype headLength = before.indexOf(field) + field.size();
        QCOMPARE(after.mid(after.size() - (before.size() - headLength)), before.mid(headLength));
        QVERIFY(!env.logText().contains("s3cret-Pass"));
        QVERIFY(!env.setup.config.filterScripts);
        env.restart();
        QCOMPARE(env.setup.config.password, storedPassword.isEmpty() ? QStringLiteral("sealed-Pass")
                                                                     : QString::fromLatin1(storedPassword));
    }

    void sealedPasswordWithoutKeyIsEmptyAndLogged() {
        TestEnvironment env;
        env.setup.loadSettings();
        env.setup.form.password = QStringLiteral("hunter2");
        QVERIFY(env.setup.saveSettings());
        QVERIFY(QFile::remove(env.path(QStringLiteral("config.key"))));
        env.restart();
        QCOMPARE(env.setup.config.password, QString());
        QVERIFY(env.logText().contains("password could not be opened"));
    }

    void checkInterval_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("countdown");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("savedBack");
        QTest::newRow("1") << 1 << 1 << 1 << 1;
        QTest::newRow("3") << 3 << 3 << 3 << 3;
        QTest::newRow("5") << 5 << 5 << 5 << 5;
        QTest::newRow("10") << 10 << 10 << 10 << 10;
        QTest::newRow("0 becomes 3") << 0 << 3 << 3 << 3;
        // 7 is no option: the countdown stays as it was (the earlier 3 minutes), the dialog keeps
        // showing "3 Minutes", and the next save writes 3.
        QTest::newRow("7 untouched") << 7 << 3 << 3 << 3;
    }

    void checkInterval() {
        QFETCH(int, stored);
        QFETCH(int, countdown);
        QFETCH(int, selected);
        QFETCH(int, savedBack);
        TestEnvironment env;
        env.polling.applyInterval(3);
        AppConfig c;
        c.checkInterval = qint16(stored);
        env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(c, {}));
        env.setup.loadSettings();
        QCOMPARE(env.polling.pollCountdown(), countdown);
        QCOMPARE(env.polling.pollMinutes(), countdown);
        QCOMPARE(int(env.setup.form.checkInterval.selectedValue()), selected);
        env.setup.saveSettings();
        QCOMPARE(int16At(env.readFile(QStringLiteral("config.dat")), 8), qint16(savedBack));
    }

    void optionGroupsFollowRecord_data() {
        QTest::addColumn<double>("maxNewEmails");
        QTest::addColumn<qint16>("dnsblAction");
        QTest::addColumn<QString>("maxCaption");
        QTest::addColumn<double>("maxSaved");
        QTest::newRow("no limit, delete") << 9999.0 << qint16(2) << QStringLiteral("No Limit") << 9999.0;
        QTest::newRow("50, sequester") << 50.0 << qint16(1) << QStringLiteral("50") << 50.0;
        // A value outside the list selects nothing: the group keeps the default "30".
        QTest::newRow("45 keeps old choice") << 45.0 << qint16(1) << QStringLiteral("30") << 30.0;
        QTest::newRow("action 7 deletes") << 20.0 << qint16(7) << QStringLiteral("20") << 20.0;
    }

    void optionGroupsFollowRecord() {
        QFETCH(double, maxNewEmails);
        QFETCH(qint16, dnsblAction);
        QFETCH(QString, maxCaption);
        QFETCH(double, maxSaved);
        TestEnvironment env;
        AppConfig c;
        c.maxNewEmails = maxNewEmails;
        c.dnsblAction = AppConfig::unpackAction(dnsblAction);
        env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(c, {}));
        env.setup.loadSettings();
        const OptionGroup& group = env.setup.form.maxNewEmails;
        QCOMPARE(group.options().at(group.selectedIndex()).caption, maxCaption);
        env.setup.saveSettings();
        QCOMPARE(env.setup.config.maxNewEmails, maxSaved);
        QCOMPARE(AppConfig::packAction(env.setup.config.dnsblAction), qint16(dnsblAction == 1 ? 1 : 2));
    }

    // Every yes/no setting reads a stored value the same way, in memory and in the Tools
    // dialog: -1 is yes, and anything else (1 included) is no.
    void flagsReadOneWay_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<qint16>("stored");
        const QList<QPair<const char*, int>> flags = {
            {"filterScripts", 20}, {"filterOffsite", 22}, {"autoTrustRecipients", 24}, {"debugMode", 42}};
        for (const auto& [name, offset] : flags) {
            for (const qint16 stored :
                 {qint16(-1), qint16(0), qint16(1), qint16(2), qint16(-2), qint16(32767)})
                QTest::addRow("%s=%d", name, int(stored)) << offset << stored;
        }
    }

    void flagsReadOneWay() {
        QFETCH(int, offset);
        QFETCH(qint16, stored);
        TestEnvironment env;
        QByteArray file = ConfigFile::encode(AppConfig{}, {});
        file[offset] = char(stored & 0xff);
        file[offset + 1] = char((stored >> 8) & 0xff);
        env.writeFile(QStringLiteral("config.dat"), file);
        env.setup.loadSettings();
        const AppConfig& c = env.setup.config;
        const ConfigFormModel& form = env.setup.form;
        const QMap<int, QPair<bool, const OptionGroup*>> byOffset = {
            {20, {c.filterScripts, &form.filterScripts}},
            {22, {c.filterOffsite, &form.filterOffsite}},
            {24, {c.autoTrustRecipients, &form.autoTrustRecipients}},
            {42, {c.debugMode, &form.debugMode}}};
        const auto [inMemory, group] = byOffset.value(offset);
        const bool yes = stored == -1;
        QCOMPARE(inMemory, yes);
        QCOMPARE(group->options().at(group->selectedIndex()).caption,
                 yes ? QStringLiteral("Yes") : QStringLiteral("No"));
        // Saved back, the file holds one of the two values the dialog writes.
        env.setup.saveSettings();
        QCOMPARE(int16At(env.readFile(QStringLiteral("config.dat")), offset), yes ? qint16(-1) : qint16(0));
    }

    void ports_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("nextLoad");
        QTest::newRow("digits") << QStringLiteral("1110") << QStringLiteral("1110") << QStringLiteral("1110");
        QTest::newRow("leading blank")
            << QStringLiteral(" 110") << QStringLiteral(" 110") << QStringLiteral("110");
        QTest::newRow("letters") << QStringLiteral("pop") << QStringLiteral("pop") << QStringLiteral("110");
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("110") << QStringLiteral("110");
    }

    void ports() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, nextLoad);
        TestEnvironment env;
        env.setup.loadSettings();
        env.setup.form.pop3UpstreamPort = typed;
        env.setup.saveSettings();
        QCOMPARE(env.setup.config.pop3UpstreamPort, stored);
        env.restart();
        QCOMPARE(env.setup.config.pop3UpstreamPort, nextLoad);
        QCOMPARE(env.setup.form.pop3UpstreamPort, nextLoad);
    }

    void isAllDigits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digits");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("110") << QStringLiteral("110") << true;
        QTest::newRow("blank inside") << QStringLiteral("1 10") << false;
        QTest::newRow("sign") << QStringLiteral("-5") << false;
        QTest::newRow("arabic-indic digit") << QString(QChar(0x0661)) << false;
    }

    void isAllDigits() {
        QFETCH(QString, text);
        QFETCH(bool, digits);
        QCOMPARE(Setup::isAllDigits(text), digits);
    }

    void shortOrDamagedFile_data() {
        QTest::addColumn<int>("keep");
        QTest::addColumn<QString>("server");
        QTest::addColumn<qint16>("interval");
        QTest::newRow("empty file") << 0 << QString() << qint16(3);
        QTest::newRow("half a length") << 1 << QString() << qint16(3);
        QTest::newRow("smtp server only") << 2 + 4 << QString() << qint16(3);
        QTest::newRow("cut inside pop3 server") << 2 + 4 + 2 + 3 << QString() << qint16(3);
        QTest::newRow("up to checkInterval")
            << 2 + 4 + 2 + 8 + 2 + 1 + 2 + 0 + 2 << QStringLiteral("pop.mail") << qint16(10);
    }

    void shortOrDamagedFile() {
        QFETCH(int, keep);
        QFETCH(QString, server);
        QFETCH(qint16, interval);
        TestEnvironment env;
        AppConfig c;
        c.smtpServer = QStringLiteral("smtp");
        c.pop3Server = QStringLiteral("pop.mail");
        c.userName = QStringLiteral("u");
        c.checkInterval = 10;
        c.dnsblThreshold = 70;
        env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(c, {}).left(keep));
        QVERIFY(env.setup.loadSettings());
        QCOMPARE(env.setup.config.pop3Server, server);
        QCOMPARE(env.setup.config.checkInterval, interval);
        QCOMPARE(env.setup.config.dnsblThreshold, qint16(30));
        QVERIFY(env.logText().contains("config.dat is short"));
    }

    void longerFileReadsFirstRecordOnly() {
        TestEnvironment env;
        AppConfig c;
        c.pop3Server = QStringLiteral("first");
        AppConfig old;
        old.pop3Server = QStringLiteral("an older and longer record");
        old.smtpServer = QStringLiteral("with more text");
        const QByteArray oldRecord = ConfigFile::encode(old, {});
        const QByteArray newRecord = ConfigFile::encode(c, {});
        env.writeFile(QStringLiteral("config.dat"), newRecord + oldRecord.mid(newRecord.size()));
        env.setup.loadSettings();
        QCOMPARE(env.setup.config.pop3Server, QStringLiteral("first"));
        QVERIFY(!env.logText().contains("short"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
