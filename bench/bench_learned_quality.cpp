// The learned stage judged on mail it never saw, beside bogofilter trained on exactly the same
// messages, in one run:
// - the corpus is split in time order: each kind sorted by its Date, its earlier half is the
//   training part, its later half the held-out part;
// - the user's decisions are the last N messages of the training part, each kind in its share
//   of that part (the newest of each), for N = 50, 200 and 1000;
// - the model starts as the program's does: a base model counted from other mail, exported
//   without the tokens seen in a single message and imported, then the user's decisions learned
//   on top. Here the base model is counted from the rest of the training part (never from
//   held-out mail: the shipped one is made from the whole corpus, so it is left out), and the
//   run checks that no held-out message went into it;
// - the held-out part is judged by the chain alone (default settings, the shipped word lists,
//   no blocklist zones), by the chain with the learned stage, and by bogofilter as installed,
//   trained on the same messages (the base model's and the decisions); both are also shown
//   with the decisions alone, as a user whose counts lost the base model would have them.
//   bogofilter is shown alone and in the stage's place (judging only what the chain let
//   through), since the stage never sees the mail the chain's own filters reject.
// The stage's thresholds are the program's defaults.
//
// With --tune, only the training part is used, to choose the tokens, the constants and the
// thresholds: it is split again in time order, and each of its later two thirds is judged in
// turn by a model made as above from the mail before it (forward-chaining validation). The
// held-out part is not read at all in that mode.
//
// Last, the run measures the scoring time per message (tokens, look-up, score) with the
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
#include <map>
#include <memory>
#include <vector>

using namespace postwarden;

namespace {

struct Mail {
    QString path; // the corpus file
    bool spam = false;
    QDateTime date;
    QByteArray content;
    TokenSet tokens;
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

// The chain (and its learned stage, when `tokens` is given) on every spool file: whether it
// rejected each.
std::vector<bool> runChain(CaresResolver& resolver, const std::vector<std::pair<QString, bool>>& spools,
                           const TokenCounts* tokens) {
    test::ChainFixture chain(resolver, QStringLiteral("192.0.2.1"));
    chain.env.setup.zones.clear();
    Filter filter({chain.env.setup, chain.env.log, chain.env.clock, chain.lists, chain.panes, chain.dnsbl,
                   chain.words, tokens});
    std::vector<bool> rejected;
    for (const auto& [path, spam] : spools) {
        MessageContext message(path);
        const Verdict v = QCoro::waitFor(filter.filterMessage(message));
        rejected.push_back(v == Verdict::Rejected || v == Verdict::Delete);
    }
    return rejected;
}

Rates ratesOf(const std::vector<std::pair<QString, bool>>& spools, const std::vector<bool>& rejected) {
    Rates rates;
    for (std::size_t i = 0; i < spools.size(); ++i)
        rates.count(spools[i].second, rejected[i]);
    return rates;
}

// The spool files of `mails`, written into `dir`.
std::vector<std::pair<QString, bool>> writeSpools(const QTemporaryDir& dir,
                                                  const std::vector<const Mail*>& mails) {
    std::vector<std::pair<QString, bool>> spools;
    for (const Mail* m : mails) {
        const QString path = dir.filePath(QStringLiteral("%1.txt").arg(spools.size()));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(test::ChainFixture::asSpool(m->content)) < 0)
            qFatal("cannot write %s", qPrintable(path));
        spools.emplace_back(path, m->spam);
    }
    return spools;
}

// The user's last N decisions before `cut` (an index into each kind's time-ordered list), each
// kind in its share of the mail before it: spam and good mail did not arrive evenly over the
// months. What comes before the decisions is the base model's mail.
struct Split {
    std::vector<const Mail*> base;
    std::vector<const Mail*> decisions;
};
Split splitBefore(const std::vector<const Mail*>& hamKind, std::size_t hamCut,
                  const std::vector<const Mail*>& spamKind, std::size_t spamCut, int n) {
    const std::size_t spamN = std::min(spamCut, std::size_t(n) * spamCut / (spamCut + hamCut));
    const std::size_t hamN = std::min(hamCut, std::size_t(n) - spamN);
    Split split;
    split.base.assign(spamKind.begin(), spamKind.begin() + std::ptrdiff_t(spamCut - spamN));
    split.base.insert(split.base.end(), hamKind.begin(), hamKind.begin() + std::ptrdiff_t(hamCut - hamN));
    split.decisions.assign(spamKind.begin() + std::ptrdiff_t(spamCut - spamN),
                           spamKind.begin() + std::ptrdiff_t(spamCut));
    split.decisions.insert(split.decisions.end(), hamKind.begin() + std::ptrdiff_t(hamCut - hamN),
                           hamKind.begin() + std::ptrdiff_t(hamCut));
    std::stable_sort(split.base.begin(), split.base.end(), byDate);
    std::stable_sort(split.decisions.begin(), split.decisions.end(), byDate);
    return split;
}

// A model made as the program makes the user's: the base model's mail counted, exported as the
// shipped model is (tokens of a single message left out) and imported, then the decisions
// learned on top.
std::unique_ptr<TokenCounts> modelOf(const QString& path, const Split& split) {
    QTemporaryDir work;
    TokenCounts baseCounts(work.filePath(TokenCounts::fileName()), 0);
    auto counts = std::make_unique<TokenCounts>(path, 0);
    if (!baseCounts.open() || !learnAll(baseCounts, split.base) || !counts->open() ||
        (!split.base.empty() && !counts->importModel(baseCounts.exportModel(2))) ||
        !learnAll(*counts, split.decisions))
        qFatal("cannot make the model");
    return counts;
}

// bogofilter trained on `decisions`, then its verdict on each of `heldOut`, in that order: whether
// it calls the message spam.
std::vector<bool> runBogofilter(const std::vector<const Mail*>& decisions, const std::vector<const Mail*>& heldOut) {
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
    for (const Mail* m : heldOut)
        judged << m->path;
    QProcess p;
    p.start(bogo, QStringList{QStringLiteral("-d"), dir.path(), QStringLiteral("-v"), QStringLiteral("-B")} +
                      judged);
    p.waitForFinished(600000);
    QHash<QString, bool> calledSpam;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const qsizetype at = line.indexOf(" X-Bogosity: ");
        if (at >= 0)
            calledSpam.insert(QString::fromLocal8Bit(line.left(at)), line.mid(at + 13).startsWith("Spam"));
    }
    if (calledSpam.size() != heldOut.size())
        qFatal("bogofilter judged %lld of %zu messages", static_cast<long long>(calledSpam.size()),
               heldOut.size());
    std::vector<bool> verdicts;
    for (const Mail* m : heldOut)
        verdicts.push_back(calledSpam.value(m->path));
    return verdicts;
}

// Either of two verdicts, message by message: a second filter in the learned stage's place
// judges only what the chain let through.
std::vector<bool> eitherOf(const std::vector<bool>& a, const std::vector<bool>& b) {
    std::vector<bool> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] || b[i];
    return out;
}

// How much good mail a stage rejected of what the chain alone let through.
QString stageHamText(const std::vector<std::pair<QString, bool>>& spools, const std::vector<bool>& chainAlone,
                     const std::vector<bool>& withStage) {
    int passed = 0, rejected = 0;
    for (std::size_t i = 0; i < spools.size(); ++i) {
        if (spools[i].second || chainAlone[i])
            continue;
        ++passed;
        rejected += withStage[i] ? 1 : 0;
    }
    return QStringLiteral("the stage itself rejects %1 of the %2 good messages the chain let through")
        .arg(rejected)
        .arg(passed);
}

// The scores of validation mail, with whether the chain alone rejected each.
struct Judged {
    bool spam = false;
    bool chainRejected = false;
    double score = 0.5;
};

void reportTuning(int n, const std::vector<Judged>& judged, double spamThreshold, double hamThreshold) {
    const auto count = [&](auto pred) { return std::count_if(judged.begin(), judged.end(), pred); };
    const auto spams = count([](const Judged& j) { return j.spam; });
    const auto hams = count([](const Judged& j) { return !j.spam; });
    std::printf("%4d decisions: %lld spam, %lld good judged; the chain alone catches %lld spam, rejects %lld "
                "good\n",
                n, static_cast<long long>(spams), static_cast<long long>(hams),
                static_cast<long long>(count([](const Judged& j) { return j.spam && j.chainRejected; })),
                static_cast<long long>(count([](const Judged& j) { return !j.spam && j.chainRejected; })));
    for (const double t : {0.5, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999, 0.9999}) {
        const auto caught =
            count([t](const Judged& j) { return j.spam && (j.chainRejected || j.score >= t); });
        const auto stageHam =
            count([t](const Judged& j) { return !j.spam && !j.chainRejected && j.score >= t; });
        // The stage alone, on all the mail: a steadier measure than the few spam the chain misses.
        const auto stageSpam = count([t](const Judged& j) { return j.spam && j.score >= t; });
        const auto stageAnyHam = count([t](const Judged& j) { return !j.spam && j.score >= t; });
        std::printf(
            "  spam threshold %.4f%s: spam caught %.1f %% (%lld), good mail the stage rejects %lld (%.2f "
            "%%); the stage alone: spam %lld, good %lld\n",
            t, t == spamThreshold ? " (default)" : "",
            100.0 * double(caught) / double(std::max<qint64>(spams, 1)), static_cast<long long>(caught),
            static_cast<long long>(stageHam), 100.0 * double(stageHam) / double(std::max<qint64>(hams, 1)),
            static_cast<long long>(stageSpam), static_cast<long long>(stageAnyHam));
    }
    double worstHam = 0;
    for (const Judged& j : judged)
        if (!j.spam && !j.chainRejected)
            worstHam = std::max(worstHam, j.score);
    const auto spamBelow = count([&](const Judged& j) { return j.spam && j.score < hamThreshold; });
    const auto hamBelow = count([&](const Judged& j) { return !j.spam && j.score < hamThreshold; });
    std::printf(
        "  highest score of good mail the chain left waiting: %.6f; ham threshold %.4f: spam below it "
        "%lld, good mail below it %.1f %%\n",
        worstHam, hamThreshold, static_cast<long long>(spamBelow),
        100.0 * double(hamBelow) / double(std::max<qint64>(hams, 1)));
}

// Forward-chaining validation on the training part alone.
int tune(CaresResolver& resolver, const LearnedScore::Tuning& tuning, bool verbose,
         const std::vector<const Mail*>& hamTraining, const std::vector<const Mail*>& spamTraining,
         const IniSettings& defaults) {
    std::map<int, std::vector<Judged>> byDecisions;
    for (const int fold : {1, 2}) {
        const std::size_t hamCut = hamTraining.size() * std::size_t(fold) / 3;
        const std::size_t spamCut = spamTraining.size() * std::size_t(fold) / 3;
        std::vector<const Mail*> validation(
            hamTraining.begin() + std::ptrdiff_t(hamCut),
            hamTraining.begin() + std::ptrdiff_t(hamTraining.size() * std::size_t(fold + 1) / 3));
        validation.insert(validation.end(), spamTraining.begin() + std::ptrdiff_t(spamCut),
                          spamTraining.begin() +
                              std::ptrdiff_t(spamTraining.size() * std::size_t(fold + 1) / 3));
        QTemporaryDir spoolDir;
        const auto spools = writeSpools(spoolDir, validation);
        const std::vector<bool> chainRejected = runChain(resolver, spools, nullptr);
        QTemporaryDir modelDir;
        for (const int n : {50, 200, 1000}) {
            const Split split = splitBefore(hamTraining, hamCut, spamTraining, spamCut, n);
            const auto counts = modelOf(modelDir.filePath(QStringLiteral("%1.db").arg(n)), split);
            for (std::size_t i = 0; i < validation.size(); ++i) {
                const LearnedScore score = LearnedScore::compute(validation[i]->tokens, *counts, tuning);
                byDecisions[n].push_back({validation[i]->spam, chainRejected[i], score.score});
                // With --verbose, the mail the stage gets wrong, to see which tokens it lacks.
                if (verbose && n == 200 && !chainRejected[i] &&
                    (validation[i]->spam ? score.score < 0.99 : score.score >= 0.5)) {
                    std::printf("%s %s %.4f:", validation[i]->spam ? "missed spam" : "high good",
                                qPrintable(validation[i]->path), score.score);
                    for (const auto& list : {score.spammiest, score.hammiest})
                        for (const auto& [token, p] : list)
                            std::printf(" %s=%.2f", token.constData(), p);
                    std::printf("\n");
                }
            }
        }
    }
    for (const auto& [n, judged] : byDecisions)
        reportTuning(n, judged, defaults.learnedSpamThreshold, defaults.learnedHamThreshold);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool tuning = app.arguments().contains(QStringLiteral("--tune"));
    std::vector<Mail> ham = readKind("ham", false);
    std::vector<Mail> spam = readKind("spam", true);
    // Each kind's earlier half is trained on, its later half judged.
    std::vector<const Mail*> heldOut, hamTraining, spamTraining;
    for (const std::vector<Mail>* kind : {&ham, &spam}) {
        const std::size_t half = kind->size() / 2;
        for (std::size_t i = 0; i < kind->size(); ++i) {
            if (i >= half)
                heldOut.push_back(&(*kind)[i]);
            else
                (kind == &spam ? spamTraining : hamTraining).push_back(&(*kind)[i]);
        }
    }
    std::stable_sort(heldOut.begin(), heldOut.end(), byDate);
    // With --drop=PREFIX,PREFIX, tuning leaves out the tokens of those kinds: how much each
    // kind adds, judged on the training part alone.
    for (const QString& a : app.arguments()) {
        if (!tuning || !a.startsWith(QLatin1String("--drop=")))
            continue;
        const QStringList prefixes = a.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        for (std::vector<Mail>* kind : {&ham, &spam})
            for (Mail& m : *kind) {
                TokenSet kept;
                for (qsizetype i = 0; i < m.tokens.size(); ++i) {
                    const QByteArrayView t = m.tokens.at(i);
                    if (std::none_of(prefixes.begin(), prefixes.end(),
                                     [&](const QString& p) { return t.startsWith(p.toLatin1()); }))
                        kept.insert(t);
                }
                m.tokens = std::move(kept);
            }
    }
    std::printf("corpus: %zu ham, %zu spam; training part %zu, held-out part %zu\n", ham.size(), spam.size(),
                hamTraining.size() + spamTraining.size(), heldOut.size());
    CaresResolver resolver;
    const IniSettings defaults;
    std::printf("learned stage thresholds (the program's defaults): spam %.4f, ham %.4f\n",
                defaults.learnedSpamThreshold, defaults.learnedHamThreshold);
    if (tuning) {
        std::printf("tuning on the training part alone\n");
        // Constants to try in place of the program's: --strength=S --unknown=X --deviation=D --most=N.
        LearnedScore::Tuning tuningConstants;
        for (const QString& a : app.arguments()) {
            const QString value = a.section(QLatin1Char('='), 1);
            if (a.startsWith(QLatin1String("--strength=")))
                tuningConstants.strength = value.toDouble();
            else if (a.startsWith(QLatin1String("--unknown=")))
                tuningConstants.unknown = value.toDouble();
            else if (a.startsWith(QLatin1String("--deviation=")))
                tuningConstants.minimumDeviation = value.toDouble();
            else if (a.startsWith(QLatin1String("--most=")))
                tuningConstants.mostTokens = value.toInt();
        }
        std::printf("constants: strength %.3f, unknown %.3f, minimum deviation %.3f, at most %d tokens\n",
                    tuningConstants.strength, tuningConstants.unknown, tuningConstants.minimumDeviation,
                    tuningConstants.mostTokens);
        return tune(resolver, tuningConstants, app.arguments().contains(QStringLiteral("--verbose")),
                    hamTraining, spamTraining, defaults);
    }

    // --- the held-out part through the chain ---
    QTemporaryDir spoolDir;
    const auto spools = writeSpools(spoolDir, heldOut);
    QSet<QString> heldOutPaths;
    for (const Mail* m : heldOut)
        heldOutPaths.insert(m->path);
    const std::vector<bool> chainAlone = runChain(resolver, spools, nullptr);
    std::printf("chain alone:                    %s\n", qPrintable(ratesOf(spools, chainAlone).text()));
    const bool haveBogofilter = QFile::exists(QStringLiteral("/usr/bin/bogofilter"));
    std::unique_ptr<TokenCounts> largest;
    QTemporaryDir modelDir;
    for (const int n : {50, 200, 1000}) {
        const Split split =
            splitBefore(hamTraining, hamTraining.size(), spamTraining, spamTraining.size(), n);
        std::vector<const Mail*> trained = split.base;
        trained.insert(trained.end(), split.decisions.begin(), split.decisions.end());
        for (const Mail* m : trained)
            if (heldOutPaths.contains(m->path))
                qFatal("held-out mail %s would be trained on", qPrintable(m->path));
        const auto spamDecisions = std::count_if(split.decisions.begin(), split.decisions.end(),
                                                 [](const Mail* m) { return m->spam; });
        std::printf("%4d decisions (%lld spam) on a base model of %zu messages, none of them held out:\n", n,
                    static_cast<long long>(spamDecisions), split.base.size());
        const auto decisionsOnly =
            modelOf(modelDir.filePath(QStringLiteral("only%1.db").arg(n)), Split{{}, split.decisions});
        std::printf("  chain + learned stage, decisions alone:    %s\n",
                    qPrintable(ratesOf(spools, runChain(resolver, spools, decisionsOnly.get())).text()));
        auto counts = modelOf(modelDir.filePath(QStringLiteral("%1.db").arg(n)), split);
        const std::vector<bool> withStage = runChain(resolver, spools, counts.get());
        std::printf("  chain + learned stage, base + decisions:   %s\n", qPrintable(ratesOf(spools, withStage).text()));
        std::printf("    %s\n", qPrintable(stageHamText(spools, chainAlone, withStage)));
        if (haveBogofilter) {
            std::printf("  bogofilter, decisions alone:               %s\n",
                        qPrintable(ratesOf(spools, runBogofilter(split.decisions, heldOut)).text()));
            const std::vector<bool> bogofilter = runBogofilter(trained, heldOut);
            std::printf("  bogofilter, base + decisions:              %s\n",
                        qPrintable(ratesOf(spools, bogofilter).text()));
            // The fair match for the stage: bogofilter where the stage stands, after the same chain.
            const std::vector<bool> chainThenBogofilter = eitherOf(chainAlone, bogofilter);
            std::printf("  chain + bogofilter in the stage's place:   %s\n",
                        qPrintable(ratesOf(spools, chainThenBogofilter).text()));
            std::printf("    %s\n", qPrintable(stageHamText(spools, chainAlone, chainThenBogofilter)));
        }
        largest = std::move(counts);
    }
    if (!haveBogofilter)
        std::printf("bogofilter: not installed\n");

    // --- scoring time per message: tokens from the chain's reading, look-up and score ---
    QTemporaryDir baseDir;
    TokenCounts base(baseDir.filePath(TokenCounts::fileName()));
    if (!base.open() || !base.importModel(BaseModel::shipped()))
        return 1;
    std::printf(
        "shipped base model: %lld tokens, %lld good and %lld spam messages; held for look-ups in %lld "
        "bytes\n",
        static_cast<long long>(base.size()), static_cast<long long>(base.totals().good),
        static_cast<long long>(base.totals().spam), static_cast<long long>(base.heldBytes()));
    std::vector<MessageContext> read;
    for (const auto& [path, isSpam] : spools) {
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
