#include "application/DefaultWordLists.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QtTest>

using namespace postwarden;
using namespace postwarden::test;

class TestDefaultWordLists : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void missingListsAreWrittenAndEditedOnesKept_data();
    void missingListsAreWrittenAndEditedOnesKept();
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

QTEST_GUILESS_MAIN(TestDefaultWordLists)
#include "tst_defaultwordlists.moc"
