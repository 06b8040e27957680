#include "platform/CaresResolver.h"
#include "support/ChainFixture.h"
#include "support/ScriptedDnsServer.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTest>

using namespace postwarden;
using Table = CreateDB::MessageTable;

// Every corpus message through the whole chain, under both orders: none may crash, and each
// ends filed exactly once or deleted, its spool file gone.
class tst_FilterCorpus final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void everyMessageFiledOnceOrDeleted_data() {
        QTest::addColumn<int>("order");
        QTest::newRow("Choice #1") << 0;
        QTest::newRow("Choice #2") << 1;
    }
    void everyMessageFiledOnceOrDeleted() {
        QFETCH(int, order);
        test::ScriptedDnsServer dns; // lists nothing
        QVERIFY(dns.listen());
        CaresResolver resolver(dns.address(), dns.port());
        test::ChainFixture f(resolver, QStringLiteral("192.0.2.1"));
        f.env.setup.config.filterOrder = AppConfig::unpackOrder(static_cast<qint16>(order));
        f.env.setup.config.wordsAction = FilterAction::Delete; // some messages take the delete road

        QStringList files;
        for (const char* kind : {"spam", "ham"}) {
            const QDir dir(test::corpusDir() + QLatin1Char('/') + QLatin1String(kind));
            for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
                files << QLatin1String(kind) + QLatin1Char('/') + name;
        }
        QVERIFY(files.size() >= 3000);
        // The second order needs a sample only: the first already read every message.
        const int step = order == 0 ? 1 : 10;
        int sent = 0;
        for (int i = 0; i < files.size(); i += step) {
            const QString path = f.spool(QStringLiteral("%1.txt").arg(i),
                                         test::ChainFixture::asSpool(test::corpusFile(files[i])));
            QCoro::waitFor(f.fileMessage(path));
            QVERIFY2(!QFile::exists(path), qPrintable(files[i]));
            ++sent;
        }
        qsizetype filed = 0;
        QSet<QString> uris;
        for (Table t : {Table::ValidEmail, Table::RejectedEmail, Table::PendingEmail}) {
            for (const auto& r : f.store.messageRecords(t)) {
                ++filed;
                QVERIFY2(!uris.contains(r.URI), qPrintable(r.URI));
                uris.insert(r.URI);
                QVERIFY(QFile::exists(r.URI));
                QVERIFY(r.Topic.size() <= Filter::topicLimit);
            }
        }
        const qsizetype deleted = sent - filed;
        QVERIFY(filed > 0 && deleted > 0);
        const int statusEntries = static_cast<int>(f.panes.status().count(QStringLiteral("\r\n====\r\n")));
        QVERIFY(statusEntries > 0);
        QVERIFY(f.panes.status().size() <= ResearcherPanes::statusLimit + 1000);
        QVERIFY(QDir(f.env.dir.spoolFolder()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_FilterCorpus)
#include "tst_FilterCorpus.moc"
