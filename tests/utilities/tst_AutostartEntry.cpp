// The log-in entry in the XDG autostart folder: where it goes, what it says, and that it is
// written and removed.

#include "support/FullDisk.h"
#include "utilities/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;

class TestAutostart final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void execQuotesThePath_data();
    void execQuotesThePath();
    void writtenAndRemoved_data();
    void writtenAndRemoved();
    void folderFollowsXdgConfigHome_data();
    void folderFollowsXdgConfigHome();
    void fullDiskKeepsTheOldEntry();
};

void TestAutostart::execQuotesThePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/postwarden"
                           << "\"/usr/bin/postwarden\"";
    QTest::newRow("blank") << "/opt/post warden/postwarden"
                           << "\"/opt/post warden/postwarden\"";
    QTest::newRow("dollar") << "/home/a$b/postwarden"
                            << "\"/home/a\\\\$b/postwarden\"";
    QTest::newRow("quote") << "/home/q\"t/postwarden"
                           << "\"/home/q\\\\\"t/postwarden\"";
    QTest::newRow("backtick") << "/home/a`b/postwarden"
                              << "\"/home/a\\\\`b/postwarden\"";
    QTest::newRow("backslash") << "/home/a\\b/postwarden"
                               << "\"/home/a\\\\\\\\b/postwarden\"";
    QTest::newRow("percent") << "/home/100%/postwarden"
                             << "\"/home/100%%/postwarden\"";
}

void TestAutostart::execQuotesThePath() {
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(AutostartEntry::execArgument(path), exec);
    const QByteArray content = AutostartEntry::content(path);
    QVERIFY(content.startsWith("[Desktop Entry]\n"));
    QVERIFY(content.contains("\nType=Application\n"));
    QVERIFY(content.contains("\nExec=" + exec.toUtf8() + "\n"));
}

void TestAutostart::writtenAndRemoved_data() {
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("enable");
    QTest::newRow("enable, no folder yet") << false << false << true;
    QTest::newRow("enable, none yet") << true << false << true;
    QTest::newRow("enable over an old entry") << true << true << true;
    QTest::newRow("disable an entry") << true << true << false;
    QTest::newRow("disable, none there") << true << false << false;
    QTest::newRow("disable, no folder") << false << false << false;
}

void TestAutostart::writtenAndRemoved() {
    QFETCH(bool, folderExists);
    QFETCH(bool, before);
    QFETCH(bool, enable);
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/config/autostart");
    if (folderExists)
        QVERIFY(QDir().mkpath(folder));
    const AutostartEntry entry(folder);
    QCOMPARE(entry.path(), folder + QStringLiteral("/postwarden.desktop"));
    if (before) {
        QFile old(entry.path());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[Desktop Entry]\nExec=/old/place/postwarden\n");
    }
    QCOMPARE(entry.isEnabled(), before);

    QVERIFY(enable ? entry.enable(QStringLiteral("/new/place/postwarden")) : entry.disable());
    QCOMPARE(entry.isEnabled(), enable);
    QCOMPARE(QFile::exists(entry.path()), enable);
    if (enable) {
        QFile written(entry.path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), AutostartEntry::content(QStringLiteral("/new/place/postwarden")));
    }
}

void TestAutostart::folderFollowsXdgConfigHome_data() {
    QTest::addColumn<QByteArray>("configHome");
    QTest::addColumn<QString>("folder");
    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/tmp/xdg-config") << "/tmp/xdg-config/autostart";
    QTest::newRow("unset") << QByteArray() << home + "/.config/autostart";
    QTest::newRow("relative is ignored") << QByteArray("relative/config") << home + "/.config/autostart";
}

void TestAutostart::folderFollowsXdgConfigHome() {
    QFETCH(QByteArray, configHome);
    QFETCH(QString, folder);
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    const QString found = AutostartEntry::defaultFolder();
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(found, folder);
}

void TestAutostart::fullDiskKeepsTheOldEntry() {
    test::FullDisk disk(256 * 1024);
    QVERIFY(disk.isMounted());
    const AutostartEntry entry(disk.path());
    QVERIFY(entry.enable(QStringLiteral("/old/place/postwarden")));
    QVERIFY(disk.fill());
    // A longer path makes a longer entry, that does not fit where the old one was.
    QVERIFY(!entry.enable(QStringLiteral("/new/place/") + QString(3000, QLatin1Char('p'))));
    QFile kept(entry.path());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), AutostartEntry::content(QStringLiteral("/old/place/postwarden")));
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{".filler", AutostartEntry::fileName()}));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_AutostartEntry.moc"
