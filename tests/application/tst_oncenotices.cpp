// One notice per cause: a full disk that stops the spool, the filing, the store and the settings
// files is told once, and again only once everything that tripped on it has worked again.

#include "application/OnceNotices.h"
#include "support/ScriptedMessageBoxes.h"

#include <QRegularExpression>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

class TestOnceNotices final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void causes_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("cause");
        QTest::newRow("spool, system") << "No space left on device"
                                       << "disk";
        QTest::newRow("settings step") << "writing: No space left on device"
                                       << "disk";
        QTest::newRow("quota") << "Disk quota exceeded"
                               << "disk";
        QTest::newRow("engine full") << "database or disk is full Unable to fetch row"
                                     << "disk";
        QTest::newRow("engine I/O") << "disk I/O error Unable to execute statement"
                                    << "disk";
        QTest::newRow("system I/O") << "Input/output error"
                                    << "disk";
        QTest::newRow("locked") << "database is locked Unable to fetch row"
                                << "locked";
        QTest::newRow("other") << "Permission denied"
                               << "Permission denied";
    }
    void causes() {
        QFETCH(QString, reason);
        QFETCH(QString, cause);
        QCOMPARE(OnceNotices::causeOf(reason), cause);
    }

    // Each step is "<work>! <reason>" (it failed) or "<work>+" (it worked); `shown` has a 1 for
    // each step that showed a box. The store and the settings go through their sinks.
    void toldOncePerCause_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        const QString full = QStringLiteral("No space left on device");
        QTest::newRow("one full disk, every work")
            << QStringList{"spool! " + full,
                           "store! disk I/O error Unable to execute statement",
                           "filing! database or disk is full",
                           "settings! writing: " + full,
                           "spool! " + full,
                           "store! disk I/O error"}
            << "100000";
        QTest::newRow("start-up: settings first, then the store")
            << QStringList{"settings! writing: " + full, "store! database or disk is full", "spool! " + full}
            << "100";
        QTest::newRow("a small file written on a full disk does not bring it back")
            << QStringList{"spool! " + full, "settings+", "store+", "filing+", "spool! " + full} << "10000";
        QTest::newRow("told again once all that tripped worked again")
            << QStringList{"spool! " + full,
                           "store! disk I/O error",
                           "spool+",
                           "filing! database or disk is full",
                           "store+",
                           "filing+",
                           "store! disk I/O error"}
            << "1000001";
        QTest::newRow("a locked store is a cause of its own")
            << QStringList{"spool! " + full, "store! database is locked", "filing! database is locked"}
            << "110";
        QTest::newRow("other reasons, once each")
            << QStringList{"filing! the file could not be moved", "filing! the file could not be moved",
                           "filing! Permission denied", "filing+", "filing! the file could not be moved"}
            << "10101";
        QTest::newRow("a damaged store is always told")
            << QStringList{"store! disk I/O error", "store~", "store~"} << "111";
    }
    void toldOncePerCause() {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        ScriptedMessageBoxes boxes;
        OnceNotices notices(boxes);
        const StoreNotices store = notices.forStore();
        const SettingsNotices settings = notices.forSettings();
        const auto workNamed = [](const QString& name) {
            if (name == QLatin1String("spool"))
                return OnceNotices::Work::Spool;
            if (name == QLatin1String("filing"))
                return OnceNotices::Work::Filing;
            if (name == QLatin1String("store"))
                return OnceNotices::Work::Store;
            return OnceNotices::Work::Settings;
        };
        QString seen;
        for (const QString& step : steps) {
            const qsizetype before = boxes.texts().size();
            const qsizetype mark = step.indexOf(QRegularExpression(QStringLiteral("[!+~]")));
            const QString name = step.left(mark);
            const QChar what = step.at(mark);
            const QString reason = step.mid(mark + 2);
            if (what == QLatin1Char('+')) {
                notices.worked(workNamed(name));
            } else if (what == QLatin1Char('~')) {
                store({StoreNotice::Kind::SetAside, QStringLiteral("Postwarden.mdb"),
                       QStringLiteral("Postwarden.mdb.damaged")});
            } else if (name == QLatin1String("store")) {
                store({StoreNotice::Kind::Unavailable, QStringLiteral("Postwarden.mdb"), {}, reason});
            } else if (name == QLatin1String("settings")) {
                settings({QStringLiteral("config.dat"), reason});
            } else {
                notices.tell(workNamed(name), OnceNotices::causeOf(reason),
                             name + QStringLiteral(": ") + reason, MessageBoxes::Icon::Critical);
            }
            seen += boxes.texts().size() > before ? QLatin1Char('1') : QLatin1Char('0');
        }
        QVERIFY2(seen == shown, qPrintable(seen + QLatin1Char('\n') + boxes.texts().join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestOnceNotices)
#include "tst_oncenotices.moc"
