#include "application/CommandLine.h"

#include "application/BaseModel.h"
#include "application/FolderLearning.h"
#include "filtering/LearnedScore.h"
#include "filtering/MessageTokens.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "settings/IniSettings.h"
#include "store/TokenCounts.h"
#include "utilities/LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace postwarden {

namespace {
const QString learnGood = QStringLiteral("--learn-good");
const QString learnSpam = QStringLiteral("--learn-spam");
const QString classify = QStringLiteral("--classify");
// Only this much of a message is read to classify it, as the chain reads no more of one.
constexpr qint64 classifyReadLimit = 1024 * 1024;

int usage(QTextStream& err) {
    err << "Usage: postwarden --learn-good PATH | --learn-spam PATH | --classify FILE\n"
           "PATH is an mbox file or a Maildir.\n";
    err.flush();
    return 2;
}
} // namespace

bool CommandLine::isCommand(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == learnGood || a == learnSpam || a == classify)
            return true;
    }
    return false;
}

int CommandLine::run(const QStringList& arguments, const ProgramDirectory& dir, QTextStream& out,
                     QTextStream& err) {
    if (arguments.size() != 3)
        return usage(err);
    const QString& command = arguments.at(1);
    const QString& path = arguments.at(2);
    if (command != learnGood && command != learnSpam && command != classify)
        return usage(err);

    SystemClock clock;
    LogFile log(dir, clock);
    TokenCounts counts(dir.file(TokenCounts::fileName()));
    if (!BaseModel::openCounts(counts, log)) {
        err << "The learned counts in " << dir.file(TokenCounts::fileName())
            << " could not be opened: " << counts.error() << "\n";
        err.flush();
        return 1;
    }

    if (command == classify) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            err << "\"" << path << "\" could not be read.\n";
            err.flush();
            return 1;
        }
        const QByteArray bytes = file.read(classifyReadLimit);
        // The thresholds are read, never written: a missing file keeps the defaults.
        IniSettings settings;
        settings.load(dir.file(IniSettings::fileName()));
        const LearnedScore score = LearnedScore::compute(MessageTokens::fromMessage(bytes), counts);
        const char* verdict = score.score >= settings.learnedSpamThreshold ? "spam"
                              : score.score < settings.learnedHamThreshold ? "good"
                                                                           : "unsure";
        out << verdict << " " << QString::number(score.score, 'f', 4) << "\n";
        out.flush();
        return 0;
    }

    const TokenCounts::Kind kind = command == learnGood ? TokenCounts::Kind::Good : TokenCounts::Kind::Spam;
    const FolderLearning::Result result = FolderLearning::learnFolder(path, kind, counts);
    const QString text = FolderLearning::resultText(result, kind, path);
    if (result.outcome != FolderLearning::Outcome::Learned) {
        err << text << "\n";
        err.flush();
        return 1;
    }
    out << text << "\n";
    out.flush();
    return result.readFailed ? 1 : 0;
}

} // namespace postwarden
