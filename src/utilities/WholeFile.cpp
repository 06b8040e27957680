#include "utilities/WholeFile.h"

#include "utilities/SystemFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace postwarden {

namespace {

// The step that failed and the system's reason, for the log.
bool failed(QString* failure, const char* step, int error) {
    if (failure)
        *failure =
            QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool syncFolder(const QByteArray& path, QString* failure) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(failure, "opening the folder to sync it", errno);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return synced || failed(failure, "syncing the folder", error);
}

} // namespace

// Plain system calls, each checked. (QSaveFile buffers the write and, in Qt 6.4, still renames
// the temporary file over the old one when the buffer cannot be written out at commit: on a
// full disk that put an empty file in place of config.dat.)
bool WholeFile::write(const QString& path, const QByteArray& content, Access access, Durability durability,
                      QString* failure) {
    const QByteArray name = QFile::encodeName(path);
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failed(failure, "creating a temporary file", errno);
    const auto abandon = [&](const char* step, int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failed(failure, step, error);
    };
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
    if (::fchmod(fd, mode) != 0)
        return abandon("setting the file's permissions", errno);
    if (!SystemFile::writeAll(fd, content))
        return abandon("writing", errno);
    if (durability == Durability::Synced && ::fsync(fd) != 0)
        return abandon("syncing", errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed(failure, "closing", error);
    }
    // rename() replaces the old file (or a link of that name, never what it points to) in one step.
    if (std::rename(temporary.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed(failure, "renaming over the old file", error);
    }
    return durability == Durability::Unsynced || syncFolder(name, failure);
}

std::optional<QByteArray> WholeFile::read(const QString& path, qint64 limit) {
    // Reading leaves the access time alone, so that a file just written is not written again
    // for its inode; that takes owning the file, and other files are read as usual.
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool limited = limit != noLimit;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (limited && (!regular || info.st_size > limit)) {
        ::close(fd);
        return std::nullopt;
    }
    // Room for the whole file and one byte more, so that a file of known size takes one read
    // and the end shows at the next; the room doubles for a file that grows or has no size, as
    // far as the limit and one byte allow.
    const qsizetype expected = regular ? info.st_size : 0;
    QByteArray content(limited ? expected + 1 : qMax<qsizetype>(expected + 1, 4096), Qt::Uninitialized);
    qsizetype used = 0;
    bool failed = false;
    while (true) {
        if (used == content.size()) {
            if (limited && used > limit)
                break;
            const qsizetype doubled = content.size() * 2;
            content.resize(limited ? std::min<qsizetype>(doubled, limit + 1) : doubled);
        }
        const ssize_t got = ::read(fd, content.data() + used, static_cast<size_t>(content.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        used += got;
        // A regular file reads short only at its end: no further call needed to see it.
        if (regular && used < content.size())
            break;
    }
    ::close(fd);
    if (failed || (limited && used > limit))
        return std::nullopt;
    content.truncate(used);
    return content;
}

} // namespace postwarden
