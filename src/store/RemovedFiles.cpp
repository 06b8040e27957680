#include "store/RemovedFiles.h"

#include <QFile>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace postwarden {

RemovedFiles::RemovedFiles(QObject* parent) : QObject(parent) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &RemovedFiles::read);
}

RemovedFiles::~RemovedFiles() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RemovedFiles::watch(const QString& folder) {
    if (m_folders.contains(folder))
        return true;
    if (m_fd < 0)
        return false;
    const int wd =
        ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                            IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0)
        return false;
    m_watches[wd].append(folder);
    m_folders.insert(folder);
    return true;
}

void RemovedFiles::read() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_lost = true;
                continue;
            }
            const QStringList folders = m_watches.value(event->wd);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // The folder itself went: every file in it is gone, and it is no longer watched.
                m_lost = true;
                for (const QString& folder : folders)
                    m_folders.remove(folder);
                m_watches.remove(event->wd);
                continue;
            }
            if (event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            for (const QString& folder : folders)
                m_removed.insert(folder + QLatin1Char('/') + name);
        }
    }
}

RemovedFiles::Taken RemovedFiles::take() {
    // Events already queued by the system count, even if the event loop has not run yet.
    if (m_fd >= 0)
        read();
    Taken taken{std::exchange(m_removed, {}), std::exchange(m_lost, false) || m_fd < 0};
    return taken;
}

} // namespace postwarden
