#pragma once

#include "store/TokenCounts.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace postwarden {

class FileChooser;
class MessageBoxes;

// "Learn from a mail folder" in the Tools dialog's Import tab, and the command line's
// --learn-good and --learn-spam: every message of an mbox file or a Maildir is learned as good
// mail or as spam. The tab's state (the chosen folder and kind) lives here; the widget only
// shows it. Learning runs on a worker thread with a connection of its own to the counts.
class FolderLearning final : public QObject {
    Q_OBJECT
  public:
    enum class Outcome { Learned, NoFolderChosen, Missing, NotMail, CountsFailed, Stopped };
    Q_ENUM(Outcome)

    struct Result {
        Outcome outcome = Outcome::Learned;
        qint64 learned = 0;
        // Messages over the size cap, left out.
        qint64 skipped = 0;
        // The folder could not be read to its end; what was read before was learned.
        bool readFailed = false;
    };

    struct Parts {
        // The counts' file, which the worker opens for itself.
        QString countsPath;
        MessageBoxes& boxes;
        FileChooser& chooser;
    };

    // A message larger than this is left out: it is no mail anyone sent to be read.
    static constexpr qint64 maxMessageBytes = 16 * 1024 * 1024;

    // How far a learning got, in thousandths, and the messages learned so far.
    using Progress = std::function<void(int permille, qint64 learned)>;
    // Learns every message of the mbox file or Maildir at `path` as `kind` into `counts`, on
    // the calling thread. `stop`, when given, is looked at between messages.
    static Result learnFolder(const QString& path, TokenCounts::Kind kind, TokenCounts& counts,
                              const Progress& progress = {}, const std::atomic<bool>* stop = nullptr);
    // What a learning came to, in words for the user.
    static QString resultText(const Result& result, TokenCounts::Kind kind, const QString& path);

    explicit FolderLearning(Parts parts, QObject* parent = nullptr);
    // Stops a learning still running and waits for its worker.
    ~FolderLearning() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    TokenCounts::Kind kind() const { return m_kind; }
    void setKind(TokenCounts::Kind kind);
    bool isLearning() const { return m_learning; }
    bool canLearn() const { return !m_path.isEmpty() && !m_learning; }

    // "Select mbox File" and "Select Maildir".
    QCoro::Task<> selectMbox();
    QCoro::Task<> selectMaildir();
    // "Learn": the chosen folder, as the chosen kind, on a worker thread.
    QCoro::Task<Result> learnChosen();

  Q_SIGNALS:
    void changed();
    void progress(int permille, qint64 learned);
    void learningFinished(postwarden::FolderLearning::Result result);
    // The worker thread has ended (relayed from QThread::finished).
    void workerFinished();

  private:
    QCoro::Task<> choose(bool folder);
    Result finish(const Result& result, const QString& path);

    Parts m_parts;
    QString m_path;
    TokenCounts::Kind m_kind = TokenCounts::Kind::Spam;
    bool m_choosing = false;
    bool m_learning = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_worker;
};

} // namespace postwarden
