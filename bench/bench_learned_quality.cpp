// The learned stage judged on mail it never saw, beside bogofilter trained on exactly the same
// messages, in one run:
// - the corpus is split in time order: each kind sorted by its Date, its earlier half is the
//   training part, its later half the held-out part;
// - the user's decisions are the last N messages of the training part, each kind in its share
//   of that part (the newest of each), for N = 50, 200 and 1000;
// - the held-out part is judged by the chain alone (default settings, the shipped word lists,
//   no blocklist zones), by the chain with the learned stage (only the N decisions learned: the
//   shipped base model is made from the whole corpus, held-out mail included, so it is left
//   out here), and by bogofilter as installed.
// The stage's thresholds are the program's defaults. The run also validates thresholds on the
// training part alone (never the held-out part), in time order, and prints them: that is how
// the defaults were chosen. Last, it measures the scoring time per message (tokens, look-up, score) with the
// 1000-decision model and with the shipped base model.
#include "application/BaseModel.h"
#include "filtering/LearnedScore.h"
#include "filtering/MessageTokens.h"
#include "platform/CaresResolver.h"
#include "store/TokenCounts.h"
#include "support/ChainFixture.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace postwarden;

namespace {

struct Mail {
    QString path; // the corpus file
    bool spam = false;
    QDateTime date;
    QByteArray content;
    QSet<QByteArray> tokens;
};

QDateTime dateOf(const QByteArray& content) {
    static const QRegularExpression date(QStringLiteral("^Date:[ \\t]*(.*)$"),
                                         QRegularExpression::MultilineOption |
                                             QRegularExpression::CaseInsensitiveOption);
    const qsizetype end = content.indexOf("\n\n");
    const QString headers = QString::fromLatin1(content.left(end < 0 ? content.size() : end));
    const QRegularExpressionMatch m = date.match(headers);
    return m.hasMatch() ? QDateTime::fromString(m.captured(1).trimmed(), Qt::RFC2822Date) : QDateTime();
}

std::vector<Mail> readKind(const char* kind, bool spam) {
    std::vector<Mail> out;
    const QDir dir(test::corpusDir() + QLatin1Char('/') + QLatin1String(kind));
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Mail m{f.fileName(), spam, {}, f.readAll(), {}};
        m.date = dateOf(m.content);
        m.tokens = MessageTokens::fromMessage(m.content);
        out.push_back(std::move(m));
    }
    // A message without a date it can be placed by keeps its place among its neighbours.
    std::stable_sort(out.begin(), out.end(), [](const Mail& a, const Mail& b) {
        return a.date.isValid() && b.date.isValid() && a.date < b.date;
    });
    return out;
}

bool byDate(const Mail* a, const Mail* b) {
    if (a->date.isValid() != b->date.isValid())
        return !a->date.isValid();
    return a->date < b->date;
}

struct Rates {
    int spamCaught = 0;
    int spam = 0;
    int hamRejected = 0;
    int ham = 0;
    void count(bool isSpam, bool caught) {
        (isSpam ? spam : ham) += 1;
        if (caught)
            (isSpam ? spamCaught : hamRejected) += 1;
    }
    QString text() const {
        return QStringLiteral("spam caught %1 % (%2/%3), ham rejected %4 % (%5/%6)")
            .arg(100.0 * spamCaught / std::max(spam, 1), 0, 'f', 1)
            .arg(spamCaught)
            .arg(spam)
            .arg(100.0 * hamRejected / std::max(ham, 1), 0, 'f', 2)
            .arg(hamRejected)
            .arg(ham);
    }
};

bool learnAll(TokenCounts& counts, const std::vector<const Mail*>& mails) {
    for (const Mail* m : mails)
        if (!counts.learn(m->tokens, m->spam ? TokenCounts::Kind::Spam : TokenCounts::Kind::Good, 1))
            return false;
    return true;
}

// The chain (and its learned stage, when `tokens` is given) on every held-out spool file.
Rates runChain(CaresResolver& resolver, const std::vector<std::pair<QString, bool>>& spools,
               const TokenCounts* tokens) {
    test::ChainFixture chain(resolver, QStringLiteral("192.0.2.1"));
    chain.env.setup.zones.clear();
    Filter filter({chain.env.setup, chain.env.log, chain.env.clock, chain.lists, chain.panes, chain.dnsbl,
                   chain.words, tokens});
    Rates rates;
    for (const auto& [path, spam] : spools) {
        MessageContext message(path);
        const Verdict v = QCoro::waitFor(filter.filterMessage(message));
        rates.count(spam, v == Verdict::Rejected || v == Verdict::Delete);
    }
    return rates;
}

Rates runBogofilter(const std::vector<const Mail*>& decisions, const std::vector<const Mail*>& heldOut) {
    QTemporaryDir dir;
    const QString bogo = QStringLiteral("/usr/bin/bogofilter");
    QStringList spam, ham;
    for (const Mail* m : decisions)
        (m->spam ? spam : ham) << m->path;
    for (const auto& [flag, files] : {std::pair{QStringLiteral("-s"), spam}, {QStringLiteral("-n"), ham}}) {
        if (files.isEmpty())
            continue;
        QProcess p;
        p.start(bogo, QStringList{QStringLiteral("-d"), dir.path(), flag, QStringLiteral("-B")} + files);
        p.waitForFinished(600000);
    }
    QStringList judged;
    QHash<QString, bool> isSpam;
    for (const Mail* m : heldOut) {
        judged << m->path;
        isSpam.insert(m->path, m->spam);
    }
    QProcess p;
    p.start(bogo, QStringList{QStringLiteral("-d"), dir.path(), QStringLiteral("-v"), QStringLiteral("-B")} +
                      judged);
    p.waitForFinished(600000);
    Rates rates;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const qsizetype at = line.indexOf(" X-Bogosity: ");
        if (at < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.left(at));
        rates.count(isSpam.value(path), line.mid(at + 13).startsWith("Spam"));
    }
    return rates;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<Mail> ham = readKind("ham", false);
    std::vector<Mail> spam = readKind("spam", true);
    // Each kind's earlier half is trained on, its later half judged.
    std::vector<const Mail*> training, heldOut, hamTraining, spamTraining;
    for (const std::vector<Mail>* kind : {&ham, &spam}) {
        const std::size_t half = kind->size() / 2;
        for (std::size_t i = 0; i < kind->size(); ++i) {
            (i < half ? training : heldOut).push_back(&(*kind)[i]);
            if (i < half)
                (kind == &spam ? spamTraining : hamTraining).push_back(&(*kind)[i]);
        }
    }
    std::stable_sort(training.begin(), training.end(), byDate);
    std::stable_sort(heldOut.begin(), heldOut.end(), byDate);
    std::printf("corpus: %zu ham, %zu spam; training part %zu, held-out part %zu\n", ham.size(), spam.size(),
                training.size(), heldOut.size());

    // --- thresholds validated on the training part alone ---
    // Mail drifts over time, so the validation keeps time order as the judging does: of each
    // kind's training half, the newest third is scored, and the models learn N decisions from
    // just before it (each kind in its share). A random split of the same messages scored
    // good mail far more leniently than later mail turned out to be.
    for (const int n : {50, 200, 1000}) {
        std::vector<double> hamScores, spamScores;
        {
            const std::size_t spamCut = spamTraining.size() * 2 / 3;
            const std::size_t hamCut = hamTraining.size() * 2 / 3;
            const std::size_t spamN =
                std::min(spamCut, std::size_t(n) * spamTraining.size() / training.size());
            const std::size_t hamN = std::min(hamCut, std::size_t(n) - spamN);
            std::vector<const Mail*> fit(spamTraining.begin() + std::ptrdiff_t(spamCut - spamN),
                                         spamTraining.begin() + std::ptrdiff_t(spamCut));
            fit.insert(fit.end(), hamTraining.begin() + std::ptrdiff_t(hamCut - hamN),
                       hamTraining.begin() + std::ptrdiff_t(hamCut));
            QTemporaryDir dir;
            TokenCounts counts(dir.filePath(TokenCounts::fileName()), 0);
            if (!counts.open() || !learnAll(counts, fit))
                return 1;
            for (std::size_t i = spamCut; i < spamTraining.size(); ++i)
                spamScores.push_back(LearnedScore::compute(spamTraining[i]->tokens, counts).score);
            for (std::size_t i = hamCut; i < hamTraining.size(); ++i)
                hamScores.push_back(LearnedScore::compute(hamTraining[i]->tokens, counts).score);
        }
        const auto share = [](const std::vector<double>& scores, auto pred) {
            return double(std::count_if(scores.begin(), scores.end(), pred)) /
                   double(std::max<std::size_t>(scores.size(), 1));
        };
        double spamThreshold = 1.0;
        for (double t = 1.0; t >= 0.5; t -= 0.005) {
            if (share(hamScores, [t](double s) { return s >= t; }) > 0.0025)
                break;
            spamThreshold = t;
        }
        double hamThreshold = 0.0;
        for (double t = 0.0; t <= 0.5; t += 0.005) {
            if (share(spamScores, [t](double s) { return s < t; }) > 0.005)
                break;
            hamThreshold = t;
        }
        std::printf("validated on the training part, %4d decisions: spam threshold %.3f (good mail at or "
                    "above: %.2f %%, spam: %.1f %%), ham threshold %.3f (spam below it: %.2f %%, good mail: "
                    "%.1f %%)\n",
                    n, spamThreshold, 100 * share(hamScores, [&](double s) { return s >= spamThreshold; }),
                    100 * share(spamScores, [&](double s) { return s >= spamThreshold; }), hamThreshold,
                    100 * share(spamScores, [&](double s) { return s < hamThreshold; }),
                    100 * share(hamScores, [&](double s) { return s < hamThreshold; }));
    }

    // --- the held-out part through the chain ---
    QTemporaryDir spoolDir;
    std::vector<std::pair<QString, bool>> spools;
    for (const Mail* m : heldOut) {
        const QString path = spoolDir.filePath(QStringLiteral("%1.txt").arg(spools.size()));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(test::ChainFixture::asSpool(m->content)) < 0)
            return 1;
        spools.emplace_back(path, m->spam);
    }
    CaresResolver resolver;
    const IniSettings defaults;
    std::printf("learned stage thresholds (the program's defaults): spam %.3f, ham %.3f\n",
                defaults.learnedSpamThreshold, defaults.learnedHamThreshold);
    std::printf("chain alone:                    %s\n",
                qPrintable(runChain(resolver, spools, nullptr).text()));
    const bool haveBogofilter = QFile::exists(QStringLiteral("/usr/bin/bogofilter"));
    std::unique_ptr<TokenCounts> largest;
    QTemporaryDir modelDir;
    for (const int n : {50, 200, 1000}) {
        // The user's last N decisions before the held-out mail, each kind in its share of the
        // training part: spam and good mail did not arrive evenly over the months.
        const std::size_t spamN =
            std::min(spamTraining.size(), std::size_t(n) * spamTraining.size() / training.size());
        const std::size_t hamN = std::min(hamTraining.size(), std::size_t(n) - spamN);
        std::vector<const Mail*> decisions(spamTraining.end() - std::ptrdiff_t(spamN), spamTraining.end());
        decisions.insert(decisions.end(), hamTraining.end() - std::ptrdiff_t(hamN), hamTraining.end());
        std::stable_sort(decisions.begin(), decisions.end(), byDate);
        const auto spamDecisions =
            std::count_if(decisions.begin(), decisions.end(), [](const Mail* m) { return m->spam; });
        auto counts = std::make_unique<TokenCounts>(modelDir.filePath(QStringLiteral("%1.db").arg(n)), 0);
        if (!counts->open() || !learnAll(*counts, decisions))
            return 1;
        std::printf("%4d decisions (%lld spam): chain + learned stage: %s\n", n,
                    static_cast<long long>(spamDecisions),
                    qPrintable(runChain(resolver, spools, counts.get()).text()));
        if (haveBogofilter)
            std::printf("%4d decisions: bogofilter:                   %s\n", n,
                        qPrintable(runBogofilter(decisions, heldOut).text()));
        largest = std::move(counts);
    }
    if (!haveBogofilter)
        std::printf("bogofilter: not installed\n");

    // --- scoring time per message: tokens from the chain's reading, look-up and score ---
    QTemporaryDir baseDir;
    TokenCounts base(baseDir.filePath(TokenCounts::fileName()));
    if (!base.open() || !base.importModel(BaseModel::shipped()))
        return 1;
    std::printf("shipped base model: %lld tokens, %lld good and %lld spam messages\n",
                static_cast<long long>(base.size()), static_cast<long long>(base.totals().good),
                static_cast<long long>(base.totals().spam));
    std::vector<MessageContext> read;
    for (const auto& [path, spam] : spools) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        MessageContext m(path);
        const QByteArray content = f.readAll();
        m.headers.scan(content, QString());
        m.body.captureContent(content);
        read.push_back(std::move(m));
    }
    {
        QElapsedTimer t;
        t.start();
        qsizetype count = 0;
        for (const MessageContext& m : read)
            count += MessageTokens::fromContext(m).size();
        std::printf("tokens alone: %.3f ms per message, %.0f tokens per message\n",
                    double(t.nsecsElapsed()) / 1e6 / double(read.size()),
                    double(count) / double(read.size()));
    }
    for (const auto& [name, model] :
         {std::pair{"1000-decision model", largest.get()}, {"shipped base model", &base}}) {
        for (int round = 0; round < 2; ++round) { // the first round warms the page cache
            QElapsedTimer t;
            t.start();
            double sum = 0;
            for (const MessageContext& m : read)
                sum += LearnedScore::compute(MessageTokens::fromContext(m), *model).score;
            const double ms = double(t.nsecsElapsed()) / 1e6 / double(read.size());
            if (round == 1)
                std::printf("scoring with the %s: %.3f ms per message (target <= 1 ms; checksum %.1f)\n",
                            name, ms, sum);
        }
    }
    return 0;
}
