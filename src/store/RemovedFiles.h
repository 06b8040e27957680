#pragma once

#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <memory>

namespace postwarden {

// Tells the purge which files went from the folders that hold message files, so that it looks
// only at the records of those files instead of checking every file of the store. Built on
// inotify (IN_DELETE, IN_MOVED_FROM). When it cannot tell, because a watch could not be set,
// its event queue overflowed or a watched folder itself went, it says a full check is due.
class RemovedFiles final : public QObject {
    Q_OBJECT
  public:
    explicit RemovedFiles(QObject* parent = nullptr);
    ~RemovedFiles() override;

    // Watches a folder; false when that is not possible (a full check is then due each time).
    bool watch(const QString& folder);

    // The full paths removed since the last take, and whether anything was lost meanwhile.
    struct Taken {
        QSet<QString> paths;
        bool fullCheckDue = false;
    };
    Taken take();

  private:
    void read();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // One watch may serve a folder under several spellings.
    QHash<int, QStringList> m_watches;
    QSet<QString> m_folders;
    QSet<QString> m_removed;
    bool m_lost = false;
};

} // namespace postwarden
