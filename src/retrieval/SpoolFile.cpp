#include "retrieval/SpoolFile.h"

#include "retrieval/SpoolDisk.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace postwarden {

SpoolFile::SpoolFile(QString path, SpoolDisk& disk)
    : m_path(std::move(path)), m_disk(disk), m_part(m_path + partSuffix()) {}

SpoolFile::~SpoolFile() {
    abandon();
}

bool SpoolFile::fail(const QString& what) {
    m_error = what;
    abandon();
    return false;
}

bool SpoolFile::failWithErrno() {
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
}

bool SpoolFile::create() {
    QFile placeholder(m_path);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(placeholder.errorString());
    placeholder.close();
    m_placeholder = true;
    // Unbuffered: every piece goes to the file as it arrives, nothing collects in memory.
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(m_part.errorString());
    return true;
}

bool SpoolFile::append(const QByteArray& bytes) {
    if (!m_part.isOpen())
        return fail(QStringLiteral("The spool file is not open."));
    if (!m_disk.write(m_part, bytes))
        return fail(m_part.errorString());
    return true;
}

bool SpoolFile::syncPart() {
    if (!m_part.isOpen())
        return fail(QStringLiteral("The spool file is not open."));
    if (!m_disk.syncFile(m_part))
        return failWithErrno();
    m_part.close();
    if (m_part.error() != QFileDevice::NoError)
        return fail(m_part.errorString());
    m_synced = true;
    return true;
}

bool SpoolFile::publish() {
    if (!m_synced)
        return fail(QStringLiteral("The spool file is not synced."));
    if (!m_disk.rename(m_part.fileName(), m_path)) {
        // The synced bytes stay: the caller decides whether they are still wanted.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // From here the whole message is in the spool file and belongs to the spool.
    m_placeholder = false;
    m_synced = false;
    return true;
}

bool SpoolFile::commit() {
    if (!syncPart() || !publish())
        return false;
    if (!m_disk.syncFolder(QFileInfo(m_path).absolutePath())) {
        // The message may not survive a power cut yet: it must not be deleted on the server, but
        // the file stays, as a crash would leave it, for the next start-up to file.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void SpoolFile::abandon() {
    m_synced = false;
    if (m_released)
        return;
    if (m_part.isOpen())
        m_part.close();
    if (m_part.exists())
        m_part.remove();
    if (m_placeholder) {
        m_placeholder = false;
        QFile::remove(m_path);
    }
}

} // namespace postwarden
