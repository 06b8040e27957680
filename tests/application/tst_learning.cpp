// The learned counts taught by the user: decisions in the database window (each stored message
// counted once, a reversed decision taken back first), mail filed for a trusted or blocked
// sender, and whole mail folders learned from the Import tab on a worker thread.

#include "application/DecisionLearning.h"
#include "application/FolderLearning.h"
#include "filtering/MessageContext.h"
#include "filtering/MessageTokens.h"
#include "store/LearnedMessages.h"
#include "support/CountsByToken.h"
#include "support/ScriptedFileChooser.h"
#include "support/StoreFixture.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
using Kind = TokenCounts::Kind;

const QByteArray storedMessage = "From: Zed <zed@example.org>\r\nTo: me@example.net\r\nSubject: quarterly "
                                 "allotment ledger\r\n\r\nThe allotment ledger for the quarter is attached, "
                                 "with the marrow and parsnip yields.\r\n";

// The counts of one message's tokens, and the totals, to compare before and after.
struct Snapshot {
    TokenCounts::Totals totals;
    QHash<QByteArray, TokenCounts::Count> tokens;
    static Snapshot of(const TokenCounts& counts, const TokenSet& tokens) {
        return {counts.totals(), countsByToken(counts, tokens)};
    }
};

// The snapshot with `good` and `spam` added to the totals and to every token.
Snapshot shifted(const Snapshot& before, const TokenSet& tokens, qint64 good, qint64 spam) {
    Snapshot after = before;
    after.totals.good += good;
    after.totals.spam += spam;
    for (const QByteArrayView t : tokens) {
        TokenCounts::Count& c = after.tokens[t.toByteArray()];
        c.good += good;
        c.spam += spam;
        if (c == TokenCounts::Count{})
            after.tokens.remove(t.toByteArray());
    }
    return after;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray folderMessage(int i) {
    return QByteArray("From: s") + QByteArray::number(i) +
           "@example.com\nSubject: zorblax offer\n\nZorblax quintuple bargain number " +
           QByteArray::number(i) + "\n";
}
} // namespace

class TestLearning final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void decisionsAreCountedOnce_data() {
        QTest::addColumn<QList<bool>>("spamDecisions");
        QTest::addColumn<qint64>("good");
        QTest::addColumn<qint64>("spam");
        QTest::newRow("validated") << QList<bool>{false} << qint64(1) << qint64(0);
        QTest::newRow("deleted while pending") << QList<bool>{true} << qint64(0) << qint64(1);
        QTest::newRow("validated twice") << QList<bool>{false, false} << qint64(1) << qint64(0);
        QTest::newRow("spam, then validated") << QList<bool>{true, false} << qint64(1) << qint64(0);
        QTest::newRow("reversed and reversed again")
            << QList<bool>{true, false, true} << qint64(0) << qint64(1);
    }

    void decisionsAreCountedOnce() {
        QFETCH(QList<bool>, spamDecisions);
        QFETCH(qint64, good);
        QFETCH(qint64, spam);
        StoreFixture f;
        QVERIFY(f.store.openDatabase());
        TokenCounts counts(f.env.path(TokenCounts::fileName()));
        LearnedMessages learned(f.env.path(TokenCounts::fileName()));
        QVERIFY(counts.open());
        QVERIFY(learned.open());
        // Something learned before, which no decision may disturb.
        const TokenSet tokens = MessageTokens::fromMessage(storedMessage);
        QVERIFY(!tokens.isEmpty());
        QVERIFY(counts.learn(tokens, Kind::Good, +1));
        QVERIFY(counts.learn(tokens, Kind::Spam, +1));
        const Snapshot before = Snapshot::of(counts, tokens);

        DecisionLearning learning({counts, learned, f.lists, f.env.log, f.env.dir});
        const QString stored = f.env.path(QStringLiteral("1700000000.eml"));
        writeFile(stored, storedMessage);
        for (const bool isSpam : spamDecisions)
            learning.messageJudged(stored, isSpam);

        const Snapshot after = Snapshot::of(counts, tokens);
        const Snapshot expected = shifted(before, tokens, good, spam);
        QCOMPARE(after.totals, expected.totals);
        QVERIFY(after.tokens == expected.tokens);
        QVERIFY(learned.learnedAs(QStringLiteral("1700000000.eml")) ==
                (spamDecisions.last() ? Kind::Spam : Kind::Good));
    }

    // A record whose URI was edited to name a file elsewhere teaches nothing.
    void fileOutsideTheProgramDirectoryTeachesNothing() {
        StoreFixture f;
        QTemporaryDir elsewhere;
        TokenCounts counts(f.env.path(TokenCounts::fileName()));
        LearnedMessages learned(f.env.path(TokenCounts::fileName()));
        QVERIFY(counts.open());
        QVERIFY(learned.open());
        DecisionLearning learning({counts, learned, f.lists, f.env.log, f.env.dir});
        const QString outside = elsewhere.filePath(QStringLiteral("x.eml"));
        writeFile(outside, storedMessage);
        QVERIFY(!learning.learnStored(outside, Kind::Spam));
        QVERIFY(!learning.learnStored(f.env.path(QStringLiteral("missing.eml")), Kind::Spam));
        QCOMPARE(counts.totals(), TokenCounts::Totals{});
    }

    void filingTeachesOnlyTheListsVerdicts_data() {
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("list"); // "white", "black", "white-return" or ""
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("filed");
        QTest::addColumn<qint64>("good");
        QTest::addColumn<qint64>("spam");
        QTest::newRow("trusted sender")
            << Verdict::Valid << "white" << true << true << qint64(1) << qint64(0);
        QTest::newRow("trusted return path")
            << Verdict::Valid << "white-return" << true << true << qint64(1) << qint64(0);
        QTest::newRow("blocked sender, sequestered")
            << Verdict::Rejected << "black" << true << true << qint64(0) << qint64(1);
        QTest::newRow("blocked sender, deleted")
            << Verdict::Delete << "black" << false << true << qint64(0) << qint64(1);
        QTest::newRow("accepted by the learned stage")
            << Verdict::Valid << "" << true << true << qint64(0) << qint64(0);
        QTest::newRow("rejected by the learned stage")
            << Verdict::Rejected << "" << true << true << qint64(0) << qint64(0);
        QTest::newRow("pending") << Verdict::Pending << "" << true << true << qint64(0) << qint64(0);
        QTest::newRow("trusted sender, filing failed")
            << Verdict::Valid << "white" << true << false << qint64(0) << qint64(0);
    }

    void filingTeachesOnlyTheListsVerdicts() {
        QFETCH(Verdict, verdict);
        QFETCH(QString, list);
        QFETCH(bool, stored);
        QFETCH(bool, filed);
        QFETCH(qint64, good);
        QFETCH(qint64, spam);
        StoreFixture f;
        QVERIFY(f.store.openDatabase());
        if (list == u"white")
            QVERIFY(f.lists.addToWhiteList(QStringLiteral("zed@example.org"), QString()));
        if (list == u"white-return")
            QVERIFY(f.lists.addToWhiteList(QStringLiteral("bounce@example.org"), QString()));
        if (list == u"black")
            QVERIFY(f.lists.addToBlackList(QStringLiteral("zed@example.org"), QString()));
        TokenCounts counts(f.env.path(TokenCounts::fileName()));
        LearnedMessages learned(f.env.path(TokenCounts::fileName()));
        QVERIFY(counts.open());
        QVERIFY(learned.open());
        DecisionLearning learning({counts, learned, f.lists, f.env.log, f.env.dir});

        MessageContext message(f.env.path(QStringLiteral("incoming/1.eml")));
        message.headers.FromAddress = QStringLiteral("zed@example.org");
        message.headers.ReturnPath = QStringLiteral("bounce@example.org");
        message.smallContent = storedMessage;
        message.isSmall = true;
        message.verdict = verdict;
        if (stored) {
            message.storedPath = f.env.path(QStringLiteral("1.eml"));
            writeFile(message.storedPath, storedMessage);
        }
        learning.messageFiled(message, filed);
        QCOMPARE(counts.totals(), (TokenCounts::Totals{good, spam}));
        // A stored message is remembered, so that the user's later decision reverses it.
        if (stored && (good || spam)) {
            QVERIFY(learned.learnedAs(QStringLiteral("1.eml")) == (good ? Kind::Good : Kind::Spam));
            learning.messageJudged(message.storedPath, good != 0);
            QCOMPARE(counts.totals(), (TokenCounts::Totals{spam, good}));
        }
    }

    void folderFromTheImportTab_data() {
        QTest::addColumn<QString>("shape"); // "maildir", "mbox", "plain folder", "missing", "none"
        QTest::addColumn<FolderLearning::Outcome>("outcome");
        QTest::addColumn<qint64>("learned");
        QTest::addColumn<QString>("told");
        QTest::newRow("Maildir") << "maildir" << FolderLearning::Outcome::Learned << qint64(12)
                                 << "12 messages from \"%1\" were learned as spam.";
        QTest::newRow("mbox") << "mbox" << FolderLearning::Outcome::Learned << qint64(12)
                              << "12 messages from \"%1\" were learned as spam.";
        QTest::newRow("a folder that is no Maildir")
            << "plain folder" << FolderLearning::Outcome::NotMail << qint64(0)
            << "\"%1\" is neither an mbox file nor a Maildir. Nothing was learned.";
        QTest::newRow("gone since it was chosen")
            << "missing" << FolderLearning::Outcome::Missing << qint64(0)
            << "\"%1\" no longer exists. Nothing was learned.";
        QTest::newRow("nothing chosen") << "none" << FolderLearning::Outcome::NoFolderChosen << qint64(0)
                                        << "You must select an mbox file or a Maildir first!";
    }

    void folderFromTheImportTab() {
        QFETCH(QString, shape);
        QFETCH(FolderLearning::Outcome, outcome);
        QFETCH(qint64, learned);
        QFETCH(QString, told);
        TestEnvironment env;
        QTemporaryDir mail;
        QString path = mail.filePath(QStringLiteral("folder"));
        QByteArray mbox;
        QDir root(mail.path());
        if (shape == u"maildir") {
            QVERIFY(root.mkpath(QStringLiteral("folder/cur")) && root.mkpath(QStringLiteral("folder/new")));
            for (int i = 0; i < 12; ++i)
                writeFile(path + (i % 2 ? QStringLiteral("/cur/") : QStringLiteral("/new/")) +
                              QString::number(i),
                          folderMessage(i));
        } else if (shape == u"mbox") {
            for (int i = 0; i < 12; ++i)
                mbox += "From x@y Mon Jan  1 00:00:00 2024\n" + folderMessage(i) + "\n";
            writeFile(path, mbox);
        } else if (shape == u"plain folder") {
            QVERIFY(root.mkpath(QStringLiteral("folder/other")));
        }
        ScriptedFileChooser chooser;
        if (shape != u"none")
            chooser.script.enqueue(path);
        FolderLearning model({env.path(TokenCounts::fileName()), env.boxes, chooser});
        QCoro::waitFor(shape == u"mbox" ? model.selectMbox() : model.selectMaildir());
        QCOMPARE(model.path(), shape == u"none" ? QString() : path);
        model.setKind(Kind::Spam);

        QSignalSpy finished(&model, &FolderLearning::learningFinished);
        QSignalSpy progress(&model, &FolderLearning::progress);
        auto task = model.learnChosen();
        QVERIFY(finished.size() == 1 || finished.wait(30000));
        QCOMPARE(finished.first().first().value<FolderLearning::Result>().outcome, outcome);
        QCOMPARE(finished.first().first().value<FolderLearning::Result>().learned, learned);
        QVERIFY(!model.isLearning());
        QCOMPARE(env.boxes.texts(),
                 QStringList{told.contains(u'%') ? told.arg(QDir::toNativeSeparators(path)) : told});
        if (learned > 0) {
            QCOMPARE(progress.last().at(0).toInt(), 1000);
            TokenCounts counts(env.path(TokenCounts::fileName()));
            QVERIFY(counts.open());
            QCOMPARE(counts.totals(), (TokenCounts::Totals{0, learned}));
        }
    }
};

QTEST_GUILESS_MAIN(TestLearning)
#include "tst_learning.moc"
