#include "support/FullDisk.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace postwarden::test {

FullDisk::FullDisk(qint64 bytes) {
    // System calls rather than mount(8): the file system must go even when a test failed half
    // way, and a failed test's event loop no longer waits for a process.
    const QByteArray options = "size=" + QByteArray::number(bytes);
    m_mounted =
        ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
    if (!m_mounted)
        qWarning("mounting a tmpfs on %s failed: %s", qPrintable(m_dir.path()), std::strerror(errno));
}

FullDisk::~FullDisk() {
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool FullDisk::fill(qint64 room) {
    const int fd = ::open(QFile::encodeName(file(QStringLiteral(".filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    int error = 0;
    // Whole pages first, then single bytes, until not one more byte fits.
    for (qsizetype size : {block.size(), qsizetype(1)}) {
        while (true) {
            const ssize_t written = ::write(fd, block.constData(), static_cast<size_t>(size));
            if (written < 0) {
                error = errno;
                break;
            }
        }
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const bool roomGiven = room == 0 || (size > room && ::ftruncate(fd, size - room) == 0);
    ::close(fd);
    return error == ENOSPC && roomGiven;
}

void FullDisk::makeRoom() {
    QFile::remove(file(QStringLiteral(".filler")));
}

QMap<QString, QByteArray> FullDisk::snapshot(const QString& folder, const QStringList& skip) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(folder.size() + 1);
        bool skipped = false;
        for (const QString& pattern : skip)
            skipped = skipped || QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                                     .match(name)
                                     .hasMatch();
        if (skipped)
            continue;
        QFile file(path);
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

} // namespace postwarden::test
