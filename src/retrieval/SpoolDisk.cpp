#include "retrieval/SpoolDisk.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace postwarden {

bool SpoolDisk::write(QFile& file, const QByteArray& bytes) {
    // A short write is tried again for the rest, so that a full disk fails with its own reason
    // rather than as a short count.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool SpoolDisk::syncFile(QFile& file) {
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool SpoolDisk::rename(const QString& from, const QString& to) {
    // rename() replaces the target in one step; nobody ever sees a half-written file.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool SpoolDisk::syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

SpoolDisk& SpoolDisk::system() {
    static SpoolDisk disk;
    return disk;
}

} // namespace postwarden
