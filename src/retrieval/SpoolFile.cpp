#include "retrieval/SpoolFile.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace postwarden {

SpoolFile::SpoolFile(QString path) : m_path(std::move(path)), m_part(m_path + partSuffix()) {}

SpoolFile::~SpoolFile() {
    abandon();
}

bool SpoolFile::fail(const QString& what) {
    m_error = what;
    abandon();
    return false;
}

bool SpoolFile::create() {
    QFile placeholder(m_path);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(placeholder.errorString());
    placeholder.close();
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(m_part.errorString());
    return true;
}

bool SpoolFile::append(const QByteArray& bytes) {
    if (!m_part.isOpen())
        return fail(QStringLiteral("The spool file is not open."));
    if (m_part.write(bytes) != bytes.size())
        return fail(m_part.errorString());
    return true;
}

bool SpoolFile::commit() {
    if (!m_part.isOpen())
        return fail(QStringLiteral("The spool file is not open."));
    if (!m_part.flush())
        return fail(m_part.errorString());
    if (::fsync(m_part.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_part.close();
    if (m_part.error() != QFileDevice::NoError)
        return fail(m_part.errorString());
    // rename() replaces the empty file in one step; nobody ever sees a half-written "*.txt".
    if (std::rename(QFile::encodeName(m_part.fileName()).constData(),
                    QFile::encodeName(m_path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!syncFolder(QFileInfo(m_path).absolutePath())) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void SpoolFile::abandon() {
    if (m_part.isOpen())
        m_part.close();
    if (m_part.exists())
        m_part.remove();
}

bool SpoolFile::syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace postwarden
