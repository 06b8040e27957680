#include "utilities/WholeFile.h"

#include "utilities/SystemFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace postwarden {

namespace {

// A new file under a unique name beside the old one, renamed over it. Plain system calls:
// the statistics file goes this way after every counted message.
bool writeUnsynced(const QString& path, const QByteArray& content, WholeFile::Access access) {
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const mode_t mode = access == WholeFile::Access::OwnerOnly ? 0600 : 0644;
    const bool written = ::fchmod(fd, mode) == 0 && SystemFile::writeAll(fd, content);
    const bool closed = ::close(fd) == 0;
    // rename() replaces the old file in one step.
    if (written && closed && std::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

} // namespace

bool WholeFile::write(const QString& path, const QByteArray& content, Access access, Durability durability) {
    if (durability == Durability::Unsynced)
        return writeUnsynced(path, content, access);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (access == Access::OwnerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<QByteArray> WholeFile::read(const QString& path) {
    // Reading leaves the access time alone, so that a file just written is not written again
    // for its inode; that takes owning the file, and other files are read as usual.
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Room for the whole file and one byte more, so that a file of known size takes one read
    // and the end shows at the next; the room doubles for a file that grows or has no size.
    struct stat info {};
    const qsizetype expected = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
    QByteArray content(qMax<qsizetype>(expected + 1, 4096), Qt::Uninitialized);
    qsizetype used = 0;
    bool failed = false;
    while (true) {
        if (used == content.size())
            content.resize(content.size() * 2);
        const ssize_t got = ::read(fd, content.data() + used, static_cast<size_t>(content.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        used += got;
        // A regular file reads short only at its end: no further call needed to see it.
        if (S_ISREG(info.st_mode) && used < content.size())
            break;
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    content.truncate(used);
    return content;
}

} // namespace postwarden
