#include "application/FolderLearning.h"

#include "filtering/MessageTokens.h"
#include "platform/FileChooser.h"
#include "platform/MessageBoxes.h"
#include "utilities/MaildirReader.h"
#include "utilities/MboxReader.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

namespace postwarden {

namespace {
QString kindWords(TokenCounts::Kind kind) {
    return kind == TokenCounts::Kind::Good ? QStringLiteral("good mail") : QStringLiteral("spam");
}

// Tells the progress only when the thousandths change: a folder of small messages would
// otherwise flood the interface thread with signals.
class ProgressTicker final {
  public:
    explicit ProgressTicker(const FolderLearning::Progress& progress) : m_progress(progress) {}
    void tell(qint64 done, qint64 total, qint64 learned) {
        if (!m_progress)
            return;
        const int permille = total > 0 ? int(qMin<qint64>(1000, done * 1000 / total)) : 0;
        if (permille == m_last)
            return;
        m_last = permille;
        m_progress(permille, learned);
    }

  private:
    const FolderLearning::Progress& m_progress;
    int m_last = -1;
};
} // namespace

FolderLearning::Result FolderLearning::learnFolder(const QString& path, TokenCounts::Kind kind,
                                                   TokenCounts& counts, const Progress& progress,
                                                   const std::atomic<bool>* stop) {
    const QFileInfo info(path);
    if (path.isEmpty())
        return {Outcome::NoFolderChosen};
    if (!info.exists())
        return {Outcome::Missing};
    const bool maildir = info.isDir();
    // A folder that is no Maildir, and anything that is neither a folder nor a file (a pipe
    // could keep the read waiting for ever), holds no mail to learn.
    if ((maildir && !MaildirReader::isMaildir(path)) || (!maildir && !info.isFile()))
        return {Outcome::NotMail};
    if (!counts.open())
        return {Outcome::CountsFailed};

    Result result;
    ProgressTicker ticker(progress);
    QByteArray message;
    const auto learnOne = [&]() -> bool {
        if (!counts.learn(MessageTokens::fromMessage(message), kind, +1)) {
            result.outcome = Outcome::CountsFailed;
            return false;
        }
        ++result.learned;
        if (stop && stop->load()) {
            result.outcome = Outcome::Stopped;
            return false;
        }
        return true;
    };
    if (maildir) {
        MaildirReader reader(path, maxMessageBytes);
        const qint64 total = MaildirReader::countEntries(path);
        while (reader.next(message)) {
            if (!learnOne())
                break;
            ticker.tell(reader.visited(), total, result.learned);
        }
        result.skipped = reader.skipped();
        result.readFailed = reader.failed();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {Outcome::Missing};
        const qint64 total = file.size();
        MboxReader reader(file, maxMessageBytes);
        while (reader.next(message)) {
            if (!learnOne())
                break;
            ticker.tell(file.pos(), total, result.learned);
        }
        result.skipped = reader.skipped();
        result.readFailed = reader.failed();
    }
    ticker.tell(1, 1, result.learned);
    return result;
}

QString FolderLearning::resultText(const Result& result, TokenCounts::Kind kind, const QString& path) {
    const QString name = QDir::toNativeSeparators(path);
    switch (result.outcome) {
    case Outcome::NoFolderChosen:
        return QStringLiteral("You must select an mbox file or a Maildir first!");
    case Outcome::Missing:
        return QStringLiteral("\"%1\" no longer exists. Nothing was learned.").arg(name);
    case Outcome::NotMail:
        return QStringLiteral("\"%1\" is neither an mbox file nor a Maildir. Nothing was learned.").arg(name);
    case Outcome::CountsFailed:
        return QStringLiteral("The learned counts could not be written. %1 messages were learned before "
                              "the learning stopped.")
            .arg(result.learned);
    case Outcome::Stopped:
    case Outcome::Learned:
        break;
    }
    QString text = QStringLiteral("%1 messages from \"%2\" were learned as %3.")
                       .arg(result.learned)
                       .arg(name, kindWords(kind));
    if (result.skipped > 0)
        text += QStringLiteral(" %1 messages larger than %2 MB were left out.")
                    .arg(result.skipped)
                    .arg(maxMessageBytes / (1024 * 1024));
    if (result.readFailed)
        text += QStringLiteral(" Part of the folder could not be read.");
    if (result.outcome == Outcome::Stopped)
        text += QStringLiteral(" The learning was stopped before the end.");
    return text;
}

FolderLearning::FolderLearning(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {}

FolderLearning::~FolderLearning() {
    m_stop = true;
    if (m_worker)
        m_worker->wait();
}

void FolderLearning::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    Q_EMIT changed();
}

void FolderLearning::setKind(TokenCounts::Kind kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    Q_EMIT changed();
}

QCoro::Task<> FolderLearning::choose(bool folder) {
    if (m_choosing)
        co_return;
    QPointer<FolderLearning> self(this);
    m_choosing = true;
    QString chosen;
    if (folder)
        chosen = co_await m_parts.chooser.chooseFolder(m_path);
    else
        chosen = co_await m_parts.chooser.chooseFile(
            QStringLiteral("mbox (*.mbox;*.mbx)|*.mbox;*.mbx|ALL (*.*)|*.*"), 1, m_path);
    if (!self)
        co_return;
    m_choosing = false;
    if (!chosen.isEmpty())
        setPath(chosen);
}

QCoro::Task<> FolderLearning::selectMbox() {
    return choose(false);
}

QCoro::Task<> FolderLearning::selectMaildir() {
    return choose(true);
}

FolderLearning::Result FolderLearning::finish(const Result& result, const QString& path) {
    const bool fault = result.outcome != Outcome::Learned && result.outcome != Outcome::Stopped;
    m_parts.boxes.tell(resultText(result, m_kind, path),
                       fault ? QStringLiteral("Error") : QStringLiteral("Learn"),
                       fault ? MessageBoxes::Icon::Critical : MessageBoxes::Icon::Information);
    Q_EMIT learningFinished(result);
    return result;
}

QCoro::Task<FolderLearning::Result> FolderLearning::learnChosen() {
    if (m_learning)
        co_return Result{Outcome::Stopped};
    if (m_path.isEmpty())
        co_return finish({Outcome::NoFolderChosen}, m_path);
    QPointer<FolderLearning> self(this);
    m_learning = true;
    m_stop = false;
    Q_EMIT changed();
    const QString path = m_path;
    const TokenCounts::Kind kind = m_kind;
    auto result = std::make_shared<Result>();
    m_worker.reset(QThread::create([this, result, path, kind, countsPath = m_parts.countsPath] {
        TokenCounts counts(countsPath);
        *result = learnFolder(
            path, kind, counts,
            [this](int permille, qint64 learned) {
                // Emitted on the interface thread, where this object lives.
                QMetaObject::invokeMethod(
                    this, [this, permille, learned] { Q_EMIT progress(permille, learned); },
                    Qt::QueuedConnection);
            },
            &m_stop);
    }));
    connect(m_worker.get(), &QThread::finished, this, &FolderLearning::workerFinished);
    // Below the interface thread, which must keep answering while the folder is learned.
    m_worker->start(QThread::LowPriority);
    co_await qCoro(this, &FolderLearning::workerFinished);
    if (!self)
        co_return Result{Outcome::Stopped};
    m_worker.reset();
    m_learning = false;
    Q_EMIT changed();
    co_return finish(*result, path);
}

} // namespace postwarden
