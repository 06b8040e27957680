#include "application/DefaultWordLists.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;

class TestDefaultWordLists : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void missingListsAreWrittenAndEditedOnesKept_data();
    void missingListsAreWrittenAndEditedOnesKept();
    void danglingLinkIsNotWrittenThrough();
};

namespace {
QByteArray shipped(const QString& name) {
    QFile f(QStringLiteral(POSTWARDEN_SOURCE_DIR "/data/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
const QByteArray missing; // a null array: no file at all
} // namespace

void TestDefaultWordLists::missingListsAreWrittenAndEditedOnesKept_data() {
    QTest::addColumn<QByteArray>("nearBefore");
    QTest::addColumn<QByteArray>("singleBefore");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("both missing") << missing << missing << QStringList{"near.txt", "single.txt"};
    QTest::newRow("near edited") << QByteArray("free money\n") << missing << QStringList{"single.txt"};
    QTest::newRow("single emptied by the user") << missing << QByteArray("") << QStringList{"near.txt"};
    QTest::newRow("both present") << QByteArray("a b\r\n") << QByteArray("c\r\n") << QStringList{};
}

void TestDefaultWordLists::missingListsAreWrittenAndEditedOnesKept() {
    QFETCH(QByteArray, nearBefore);
    QFETCH(QByteArray, singleBefore);
    QFETCH(QStringList, written);
    TestEnvironment env;
    if (!nearBefore.isNull())
        env.writeFile(QStringLiteral("near.txt"), nearBefore);
    if (!singleBefore.isNull())
        env.writeFile(QStringLiteral("single.txt"), singleBefore);

    QCOMPARE(DefaultWordLists::writeMissing(env.dir, env.log), written);

    const QList<QPair<QString, QByteArray>> before = {{QStringLiteral("near.txt"), nearBefore},
                                                      {QStringLiteral("single.txt"), singleBefore}};
    for (const auto& [name, content] : before) {
        const QByteArray expected = content.isNull() ? shipped(name) : content;
        QVERIFY(!expected.isNull());
        QCOMPARE(env.readFile(name), expected);
        QCOMPARE(env.logText().contains("The word list " + name.toUtf8() + " was missing"), content.isNull());
    }
    QVERIFY(shipped(QStringLiteral("near.txt")).size() > 100);
    // A second start writes nothing.
    QCOMPARE(DefaultWordLists::writeMissing(env.dir, env.log), QStringList{});
}

// A list the user made a link of is the user's, even while its target is missing: nothing is
// written through the link, and the link stays as it was.
void TestDefaultWordLists::danglingLinkIsNotWrittenThrough() {
    TestEnvironment env;
    const QString target = env.path(QStringLiteral("lists/near-mine.txt"));
    QVERIFY(QDir().mkpath(env.path(QStringLiteral("lists"))));
    QVERIFY(QFile::link(target, env.path(QStringLiteral("near.txt"))));

    QCOMPARE(DefaultWordLists::writeMissing(env.dir, env.log), QStringList{"single.txt"});
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(QFileInfo(env.path(QStringLiteral("near.txt"))).symLinkTarget(), target);
    QVERIFY(!env.logText().contains("The word list near.txt"));
}

QTEST_GUILESS_MAIN(TestDefaultWordLists)
#include "tst_defaultwordlists.moc"
