// Scores a 28000-character body against 10001 single entries and 10001 pairs, with the
// indexed scorer (its list files looked at as in a queue of messages) and with a plain
// entry-by-entry search, and prints the median time per message of each.
#include "filtering/WordFilter.h"
#include "support/NaiveWordScore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace postwarden;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QRandomGenerator rng(20021020);

    // Words of real spam and ham, for the body and for the lists.
    QList<QByteArray> vocabulary;
    QByteArray body;
    for (const char* kind : {"spam", "ham"}) {
        const QDir dir(test::corpusDir() + QLatin1Char('/') + QLatin1String(kind));
        const QStringList files = dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        for (int i = 0; i < files.size() && i < 300; ++i) {
            const QByteArray cleaned = WordFilter::normaliseText(
                test::corpusFile(QLatin1String(kind) + QLatin1Char('/') + files[i]));
            for (const QByteArray& w : cleaned.split(' ')) {
                // A list line holds no line end: a word with one would be two lines of the file.
                if (w.size() >= 3 && w.size() <= 14 && !w.contains("//") && !w.contains('\n') &&
                    !w.contains('\r'))
                    vocabulary.append(w);
            }
            if (qstrcmp(kind, "spam") == 0 && body.size() < 28000)
                body += "\r\n" + test::corpusFile(QLatin1String("spam/") + files[i]).replace('\n', "\r\n");
        }
    }
    body.truncate(28000);
    if (vocabulary.isEmpty()) {
        std::fprintf(stderr, "corpus not found at %s\n", qPrintable(test::corpusDir()));
        return 1;
    }

    QByteArray nearFile;
    QByteArray singleFile;
    QList<WordFilter::Pair> pairs;
    QList<QByteArray> singles;
    for (int i = 0; i < 10001; ++i) {
        const QByteArray a = vocabulary[rng.bounded(static_cast<int>(vocabulary.size()))];
        const QByteArray b = vocabulary[rng.bounded(static_cast<int>(vocabulary.size()))];
        const QByteArray c = vocabulary[rng.bounded(static_cast<int>(vocabulary.size()))];
        nearFile += a + '\t' + b + "\r\n";
        pairs.append({a, b});
        const QByteArray single = i % 3 ? c : c + ' ' + a;
        singleFile += single + "\r\n";
        singles.append(single);
    }
    test::TestEnvironment env;
    env.writeFile(QStringLiteral("near.txt"), nearFile);
    env.writeFile(QStringLiteral("single.txt"), singleFile);

    WordFilter filter(env.dir);
    std::vector<double> fast;
    qint64 fastScore = 0;
    for (int run = 0; run < 60; ++run) {
        QByteArray text = body;
        QElapsedTimer t;
        t.start();
        filter.checkWords(text, 10);
        fast.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        fastScore = filter.wordScore();
    }

    const QByteArray cleaned = WordFilter::normaliseText(body);
    std::vector<double> plain;
    qint64 plainScore = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        plainScore = test::NaiveWordScore::score(cleaned, pairs, singles);
        plain.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    std::printf("body %lld characters (%lld cleaned), %lld pairs, %lld singles\n",
                static_cast<long long>(body.size()), static_cast<long long>(cleaned.size()),
                static_cast<long long>(filter.pairs().size()),
                static_cast<long long>(filter.singles().size()));
    std::printf("indexed scoring:               median %.3f ms per message (score %lld)\n", median(fast),
                static_cast<long long>(fastScore));
    std::printf("entry-by-entry search:         median %.3f ms per message (score %lld)\n", median(plain),
                static_cast<long long>(plainScore));
    std::printf("speed-up: %.1fx\n", median(plain) / median(fast));
    std::printf("target (<= 2 ms): %s\n", median(fast) <= 2.0 ? "met" : "MISSED");
    return fastScore == plainScore ? 0 : 2;
}
