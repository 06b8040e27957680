// Which Windows versions the setup wizard names and accepts, row by row, with the versions
// next to each row that must not be taken for it.

#include "application/TestOS.h"

#include <QSysInfo>
#include <QTest>

using namespace postwarden;

class TestTestOS final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void detectWindowsVersion_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("csd");
        QTest::addColumn<int>("product");
        QTest::addColumn<uint>("suite");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        const auto row = [](const char* tag, int platform, int major, int minor, const char* csd, int product,
                            uint suite, const char* name, bool accepted) {
            QTest::newRow(tag) << platform << major << minor << QString::fromLatin1(csd) << product << suite
                               << QString::fromLatin1(name) << accepted;
        };
        row("3.x", 0, 3, 11, "", 0, 0, "Windows 3.x", false);
        row("95 OSR2", 1, 4, 0, " C", 0, 0, "Windows 95 OSR2", true);
        row("95 OSR2 lower-case csd", 1, 4, 0, "c", 0, 0, "Windows 95 OSR2", true);
        row("95", 1, 4, 0, " B", 0, 0, "Windows 95", true);
        row("98 SE", 1, 4, 10, " A ", 0, 0, "Windows 98 SE", true);
        row("98 SE lower-case csd", 1, 4, 10, "a", 0, 0, "Windows 98 SE", true);
        row("98", 1, 4, 10, "", 0, 0, "Windows 98", true);
        row("Me", 1, 4, 90, "", 0, 0, "Windows Me", true);
        row("platform 1 told by minor alone", 1, 9, 90, "C", 0, 0, "Windows Me", true);
        row("platform 1, unknown minor", 1, 4, 20, "", 0, 0, "", false);
        row("NT 3", 2, 3, 0, "", 1, 0, "Windows NT 3", false);
        row("NT 3.1", 2, 3, 1, "", 1, 0, "Windows NT 3.1", false);
        row("NT 3.5", 2, 3, 5, "", 1, 0, "Windows NT 3.5", false);
        row("NT 3.51", 2, 3, 51, "", 1, 0, "Windows NT 3.51", false);
        row("NT 3, unknown minor", 2, 3, 2, "", 1, 0, "", false);
        row("NT 4", 2, 4, 0, "Service Pack 6", 1, 0, "Windows NT 4", false);
        row("2000 Professional", 2, 5, 0, "", 1, 0x80, "Windows 2000 Professional", false);
        row("2000 DataCenter", 2, 5, 0, "", 3, 0x82, "Windows 2000 DataCenter Server", false);
        row("2000 Advanced", 2, 5, 0, "", 3, 0x2, "Windows 2000 Advanced Server", false);
        row("2000 Server", 2, 5, 0, "", 3, 0x400, "Windows 2000 Server", false);
        row("2000, domain controller", 2, 5, 0, "", 2, 0, "", false);
        row("XP Home", 2, 5, 1, "Service Pack 2", 1, 0x200, "Windows XP Home Edition", true);
        row("XP Professional", 2, 5, 1, "", 1, 0, "Windows XP Professional", true);
        row("XP, Home bit among others", 2, 5, 1, "", 1, 0x300, "Windows XP Professional", true);
        row(".NET Enterprise", 2, 5, 1, "", 3, 0x2, "Windows .NET Enterprise Server", false);
        row(".NET Server", 2, 5, 1, "", 3, 0x12, "Windows .NET Server", false);
        row(".NET Server, domain controller", 2, 5, 1, "", 2, 0, "Windows .NET Server", false);
        row("5.2", 2, 5, 2, "", 1, 0, "", false);
        row("Vista", 2, 6, 0, "", 1, 0, "", false);
        row("platform 3", 3, 5, 1, "", 1, 0, "", false);
    }

    void detectWindowsVersion() {
        QFETCH(int, platform);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, csd);
        QFETCH(int, product);
        QFETCH(uint, suite);
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const TestOS::Detected got =
            TestOS::detectWindowsVersion({true, platform, major, minor, csd, product, suite});
        QCOMPARE(got.name, name);
        QCOMPARE(got.accepted, accepted);
        // A failed query decides nothing from the fields.
        const TestOS::Detected failed =
            TestOS::detectWindowsVersion({false, platform, major, minor, csd, product, suite});
        QVERIFY(failed.name.isEmpty() && !failed.accepted);
    }

    void thisSystemIsAcceptedByName() {
        const TestOS::Detected here = TestOS::detectSystem();
        QVERIFY(here.accepted);
        QVERIFY(here.name.startsWith(QSysInfo::prettyProductName()));
        QVERIFY(here.name.contains(QSysInfo::kernelVersion()));
    }
};

QTEST_GUILESS_MAIN(TestTestOS)
#include "tst_testos.moc"
