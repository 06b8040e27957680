#include "filtering/WordFilter.h"
#include "filtering/WordListFile.h"
#include "support/NaiveWordScore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

using namespace postwarden;
using postwarden::test::NaiveWordScore;
using postwarden::test::TestEnvironment;

class tst_WordFilter final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void normaliseText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("cleaned");
        QTest::newRow("line ends and blank runs")
            << QByteArray("\r\nBuy  now\r\n\r\ncheap") << QByteArray(" Buy now cheap");
        QTest::newRow("entities and qp blank") << QByteArray("a&gt;b&lt;c=20d") << QByteArray("a b c d");
        QTest::newRow("upper-case entity stays") << QByteArray("a&GT;b") << QByteArray("a&GT;b");
        QTest::newRow("br becomes blanks") << QByteArray("one<br>two") << QByteArray("one two");
        QTest::newRow("BR is markup and joins") << QByteArray("one<BR>two") << QByteArray("onetwo");
        QTest::newRow("tag inside a word joins it") << QByteArray("vi<b>agra</b>") << QByteArray("viagra");
        QTest::newRow("stray < swallows up to the next >")
            << QByteArray("a < b and c > d") << QByteArray("a d");
        QTest::newRow("unclosed < is kept") << QByteArray("x<y <z") << QByteArray("x<y <z");
        QTest::newRow("> before < stays") << QByteArray("a>b<c>d") << QByteArray("a>bd");
        QTest::newRow("nbsp after markup removal")
            << QByteArray("a&nb<i>sp;b &nbsp;&nbsp; c") << QByteArray("a b c");
        QTest::newRow("tabs untouched") << QByteArray("a\t\tb") << QByteArray("a\t\tb");
    }
    void normaliseText() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, cleaned);
        QCOMPARE(WordFilter::normaliseText(body), cleaned);
        // The same with the patterns inside and across the sixteen-byte blocks of a longer text.
        for (const int n : {15, 16, 37}) {
            const QByteArray pad(n, 'x');
            QCOMPARE(WordFilter::normaliseText(pad + body), pad + cleaned);
            QCOMPARE(WordFilter::normaliseText(body + pad), cleaned + pad);
        }
    }

    // The cleaning agrees with the rules done step by step, on real mail and on text made of
    // little else than blanks, entities, markup and line ends.
    void normaliseAgreesWithPlainSteps() {
        const QDir spam(test::corpusDir() + QStringLiteral("/spam"));
        const QStringList files = spam.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        for (int n = 0; n < 40; ++n) {
            QByteArray body = test::corpusFile(QStringLiteral("spam/") + files[(n * 37) % files.size()]);
            body = body.replace('\n', "\r\n").left(28000);
            QCOMPARE(WordFilter::normaliseText(body), NaiveWordScore::normaliseText(body));
        }
        QRandomGenerator rng(20021020);
        static const char* const pieces[] = {" ",    "  ", "&", "&nbsp;", "&nb", "sp;", "&gt;", "&lt;", "=20",
                                             "<br>", "<",  ">", "\r\n",   "\r",  "\n",  "a",    "bc",   "\t"};
        for (int round = 0; round < 2000; ++round) {
            QByteArray body;
            const int count = rng.bounded(0, 60);
            for (int i = 0; i < count; ++i)
                body += pieces[rng.bounded(static_cast<int>(std::size(pieces)))];
            QCOMPARE(WordFilter::normaliseText(body), NaiveWordScore::normaliseText(body));
        }
    }

    void nearDistance_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("distance");
        QTest::newRow("adjacent") << QByteArray("get free money now") << QByteArray("free")
                                  << QByteArray("money") << 5;
        QTest::newRow("second before first")
            << QByteArray("money is free") << QByteArray("free") << QByteArray("money") << 9;
        QTest::newRow("case ignored")
            << QByteArray("FREE MONEY") << QByteArray("free") << QByteArray("money") << 5;
        QTest::newRow("too far apart") << QByteArray("free aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa money")
                                       << QByteArray("free") << QByteArray("money") << 0;
        QTest::newRow("end of first near second")
            << QByteArray("freeaaaaaaaaaaaaaa money") << QByteArray("free") << QByteArray("money") << 15;
        QTest::newRow("missing word")
            << QByteArray("free stuff") << QByteArray("free") << QByteArray("money") << 0;
        QTest::newRow("same word twice never counts")
            << QByteArray("free free free") << QByteArray("free") << QByteArray("free") << 0;
        QTest::newRow("later occurrence of first")
            << QByteArray("free xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx free cash") << QByteArray("free")
            << QByteArray("cash") << 5;
        QTest::newRow("same start decides")
            << QByteArray("cashflow later cash") << QByteArray("cash") << QByteArray("cashflow") << 0;
        QTest::newRow("empty second word")
            << QByteArray("xx free") << QByteArray("free") << QByteArray() << 3;
        QTest::newRow("empty second, first at position 1")
            << QByteArray("free x free") << QByteArray("free") << QByteArray() << 0;
        QTest::newRow("empty second, far first")
            << QByteArray(QByteArray(40, 'x') + "free") << QByteArray("free") << QByteArray() << 15;
    }
    void nearDistance() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, distance);
        QCOMPARE(WordFilter::nearDistance(WordFilter::foldCase(text), WordFilter::foldCase(first),
                                          WordFilter::foldCase(second)),
                 distance);
        QCOMPARE(NaiveWordScore::nearDistance(WordFilter::foldCase(text), first, second),
                 qsizetype(distance));
    }

    void scoring_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("nearFile");
        QTest::addColumn<QByteArray>("singleFile");
        QTest::addColumn<qint64>("score");
        QTest::newRow("pair and single count once")
            << QByteArray("free money free money, act now act now") << QByteArray("free\tmoney\r\n")
            << QByteArray("act now\r\n") << qint64(16);
        QTest::newRow("single is case exact")
            << QByteArray("Viagra VIAGRA") << QByteArray() << QByteArray("viagra\r\n") << qint64(0);
        QTest::newRow("comment anywhere skips the line")
            << QByteArray("click here http://x") << QByteArray("click\there //x\r\n")
            << QByteArray("click // here\r\nhttp://x\r\nclick\r\n") << qint64(5);
        QTest::newRow("near line without TAB skipped")
            << QByteArray("free money") << QByteArray("free money\r\n") << QByteArray() << qint64(0);
        QTest::newRow("further TABs belong to the second word")
            << QByteArray("ab\tcd ab") << QByteArray("cd\tab\tcd\r\n") << QByteArray() << qint64(7);
        QTest::newRow("empty lines of single.txt skipped")
            << QByteArray("a b") << QByteArray() << QByteArray("\r\n\r\nb\r\n") << qint64(1);
        QTest::newRow("blanks in entries count")
            << QByteArray("buy now") << QByteArray() << QByteArray(" now\r\nnow \r\n") << qint64(4);
        QTest::newRow("Ctrl-Z ends the list")
            << QByteArray("spam ham") << QByteArray() << QByteArray("spam\r\n\x1aham\r\n") << qint64(4);
    }
    void scoring() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, nearFile);
        QFETCH(QByteArray, singleFile);
        QFETCH(qint64, score);
        TestEnvironment env;
        env.writeFile(QStringLiteral("near.txt"), nearFile);
        env.writeFile(QStringLiteral("single.txt"), singleFile);
        WordFilter filter(env.dir);
        QByteArray text = body;
        filter.checkWords(text, 10);
        QCOMPARE(filter.wordScore(), score);
    }

    void threshold_data() {
        QTest::addColumn<qint64>("score");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<bool>("spam");
        // The worked example: 19 of 200 characters is 9.5 %.
        QTest::newRow("9.5% at 10") << qint64(19) << 200 << 10 << true;
        QTest::newRow("9.5% at 90") << qint64(19) << 200 << 90 << true;
        QTest::newRow("9.5% at 100") << qint64(19) << 200 << 100 << false;
        QTest::newRow("exactly 1%") << qint64(1) << 100 << 10 << true;
        QTest::newRow("just under 1%") << qint64(99) << 10000 << 10 << false;
        QTest::newRow("empty text never rejects") << qint64(0) << 0 << 10 << false;
        QTest::newRow("score beyond 16 bits") << qint64(70000) << 28000 << 100 << true;
    }
    void threshold() {
        QFETCH(qint64, score);
        QFETCH(int, length);
        QFETCH(int, threshold);
        QFETCH(bool, spam);
        QCOMPARE(WordFilter::reachesThreshold(score, length, static_cast<qint16>(threshold)), spam);
    }

    void emptyAndMissingLists() {
        TestEnvironment env;
        WordFilter filter(env.dir);
        QByteArray text("\r\nfree money");
        QVERIFY(!filter.checkWords(text, 10));
        QCOMPARE(filter.wordScore(), qint64(0));
        QCOMPARE(text, QByteArray(" free money"));
        QByteArray empty("\r\n<html></html>\r\n");
        env.writeFile(QStringLiteral("single.txt"), "html\r\n");
        QVERIFY(!filter.checkWords(empty, 10)); // cleans to a blank or nothing: never rejected
    }

    void editedListCountsForTheNextMessage() {
        TestEnvironment env;
        WordFilter filter(env.dir);
        env.writeFile(QStringLiteral("single.txt"), "nothing\r\n");
        QByteArray first("\r\nwin a prize");
        QVERIFY(!filter.checkWords(first, 10));
        env.writeFile(QStringLiteral("single.txt"), "prize\r\n");
        QByteArray second("\r\nwin a prize");
        QVERIFY(filter.checkWords(second, 10));
        QVERIFY(QFile::remove(env.path(QStringLiteral("single.txt"))));
        QByteArray third("\r\nwin a prize");
        QVERIFY(!filter.checkWords(third, 10));
    }

    // The indexed scorer must agree with the plain search on real mail, including lists far
    // beyond 10001 entries and entries of one to three characters.
    void agreesWithPlainSearchOnCorpus() {
        const QDir spam(test::corpusDir() + QStringLiteral("/spam"));
        QStringList files = spam.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        auto* rng = QRandomGenerator::global();
        for (int n = 0; n < 5; ++n) {
            const QByteArray body =
                test::corpusFile(QStringLiteral("spam/") + files[(n * 97) % files.size()]).left(28000);
            const QByteArray cleaned = WordFilter::normaliseText(body);
            const QList<QByteArray> words = cleaned.split(' ');
            QList<WordFilter::Pair> pairs;
            QList<QByteArray> singles;
            for (int i = 0; i < 12000; ++i) {
                const QByteArray a = words[rng->bounded(static_cast<int>(words.size()))];
                const QByteArray b = words[rng->bounded(static_cast<int>(words.size()))];
                pairs.append({i % 3 ? a : a.toUpper(), i % 50 ? b : QByteArray()});
                singles.append(i % 4 ? a.left(1 + i % 5) : a + ' ' + b);
            }
            WordFilter filter(test::TestEnvironment().dir);
            filter.setLists(pairs, singles);
            QCOMPARE(filter.scoreText(cleaned), NaiveWordScore::score(cleaned, pairs, singles));
        }
    }

    // Lists saved with any line-end convention read alike: CR LF (as the program writes), LF
    // alone (as a Linux editor saves) and CR alone; a comment line is skipped.
    void listLineEnds_data() {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("CR LF") << QByteArray("\r\n");
        QTest::newRow("LF, a Linux editor") << QByteArray("\n");
        QTest::newRow("CR") << QByteArray("\r");
    }
    void listLineEnds() {
        QFETCH(QByteArray, eol);
        TestEnvironment env;
        env.writeFile(QStringLiteral("single.txt"),
                      "// made by hand" + eol + "free money" + eol + eol + "act now" + eol);
        env.writeFile(QStringLiteral("near.txt"), "// pairs" + eol + "cheap\tpills" + eol + "no tab" + eol);
        WordFilter filter(env.dir);
        filter.loadWordLists();
        QCOMPARE(filter.singles(), (QList<QByteArray>{"free money", "act now"}));
        QCOMPARE(filter.pairs(), (QList<WordFilter::Pair>{{"cheap", "pills"}}));
        QByteArray text("\r\nfree money now");
        QVERIFY(filter.checkWords(text, 10));
        QVERIFY(filter.takeNotice().isEmpty());
    }

    // The file reader, chunk by chunk, agrees with the reader of bytes in memory, also when a
    // CR LF or a line straddles the reader's chunks, and stops at its limits with a log entry.
    void listFileLimits_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("notice");
        const QByteArray pad(64 * 1024 - 1, 'x');
        QTest::newRow("CR LF across chunks") << pad + "\r\nlast\r\n" << 2 << QString();
        QTest::newRow("no final line end") << QByteArray("a\nb") << 2 << QString();
        QTest::newRow("Ctrl-Z ends the text") << QByteArray("a\r\nb\x1a\r\nc\r\n") << 2 << QString();
        QByteArray many;
        for (int i = 0; i < WordListFile::maxEntries + 10; ++i)
            many += "entry " + QByteArray::number(i) + '\n';
        QTest::newRow("too many entries")
            << many << WordListFile::maxEntries
            << QStringLiteral(
                   "single.txt: only the first 10001 entries are used; the rest of the file is ignored.\r\n");
        // 50 MB of one long line: read no further than the byte limit, and no entry cut in two.
        QTest::newRow("50 MB") << "short\n" + QByteArray(50 * 1000 * 1000, 'y') << 1
                               << QStringLiteral(
                                      "single.txt: only the first 1048576 bytes are read; the rest of "
                                      "the file is ignored.\r\n");
    }
    void listFileLimits() {
        QFETCH(QByteArray, content);
        QFETCH(int, entries);
        QFETCH(QString, notice);
        TestEnvironment env;
        env.writeFile(QStringLiteral("single.txt"), content);
        const auto read =
            WordListFile::read(env.path(QStringLiteral("single.txt")), WordListFile::Kind::Single);
        QCOMPARE(read.singles.size(), entries);
        QVERIFY(read.raw.size() <= WordListFile::maxBytes);
        QCOMPARE(read.singles, WordListFile::parse(content, WordListFile::Kind::Single).singles);
        WordFilter filter(env.dir);
        filter.loadWordLists();
        QCOMPARE(filter.takeNotice(), notice);
        QVERIFY(filter.takeNotice().isEmpty());
    }

    // The shipped lists: real entries, sorted, with comment lines the reader skips.
    void shippedLists() {
        for (const char* name : {"single.txt", "near.txt"}) {
            QFile file(QStringLiteral(POSTWARDEN_SOURCE_DIR "/data/") + QLatin1String(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray content = file.readAll();
            QVERIFY(content.startsWith("// Made by scripts/build_word_lists.py"));
            // Written with CR LF line ends, and no other line ends.
            content.replace("\r\n", "");
            QVERIFY(!content.contains('\r') && !content.contains('\n'));
        }
        TestEnvironment env;
        for (const char* name : {"single.txt", "near.txt"})
            QVERIFY(QFile::copy(QStringLiteral(POSTWARDEN_SOURCE_DIR "/data/") + QLatin1String(name),
                                env.path(QLatin1String(name))));
        WordFilter filter(env.dir);
        filter.loadWordLists();
        QVERIFY(filter.singles().size() > 100 && !filter.pairs().isEmpty());
        QList<QByteArray> folded;
        for (const QByteArray& s : filter.singles()) {
            // Phrases of at least 10 characters, single words of at least 8 letters.
            QVERIFY2(!s.contains("//") && (s.contains(' ') ? s.size() >= 10 : s.size() >= 8), s.constData());
            folded.append(s.toLower());
        }
        QVERIFY(std::is_sorted(folded.cbegin(), folded.cend()));
    }
};

QTEST_GUILESS_MAIN(tst_WordFilter)
#include "tst_WordFilter.moc"
