#include "utilities/KeptFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace postwarden {

KeptFile::KeptFile(int flags, mode_t mode) : m_flags(flags), m_mode(mode) {}

KeptFile::~KeptFile() {
    close();
}

void KeptFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int KeptFile::open(const QString& path, qint64* size) {
    return open(QFile::encodeName(path), size);
}

int KeptFile::open(const QByteArray& name, qint64* size) {
    struct stat info {};
    if (m_fd >= 0 && name == m_path && ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_dev == m_device && info.st_ino == m_inode) {
        if (size)
            *size = info.st_size;
        return m_fd;
    }
    close();
    const int fd = ::open(name.constData(), m_flags | O_CLOEXEC, m_mode);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    m_fd = fd;
    m_path = name;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    if (size)
        *size = info.st_size;
    return m_fd;
}

bool KeptFile::overwriteRecord(const QString& path, const QByteArray& record) {
    if (record.size() > sectorSize)
        return false;
    qint64 size = 0;
    const int fd = open(path, &size);
    if (fd < 0)
        return false;
    if (::pwrite(fd, record.constData(), static_cast<size_t>(record.size()), 0) != record.size())
        return false;
    // An old, longer file loses its tail only after the new record is in.
    return size == record.size() || ::ftruncate(fd, record.size()) == 0;
}

} // namespace postwarden
