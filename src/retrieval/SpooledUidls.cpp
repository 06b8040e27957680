#include "retrieval/SpooledUidls.h"

#include "retrieval/SpoolDisk.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <unistd.h>

namespace postwarden {

namespace {
// Far more than any mailbox holds; a file beyond it is not ours.
constexpr qint64 largestFile = 16 * 1024 * 1024;
} // namespace

SpooledUidls::SpooledUidls(QString path) : m_path(std::move(path)) {}

bool SpooledUidls::isValid(const QByteArray& uid) {
    return !uid.isEmpty() && uid.size() <= 70 &&
           std::all_of(uid.begin(), uid.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

void SpooledUidls::load() {
    m_uids.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestFile)
        return;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray uid = line.trimmed();
        if (isValid(uid))
            m_uids.insert(uid);
    }
}

bool SpooledUidls::add(const QByteArray& uid) {
    if (!isValid(uid) || m_uids.contains(uid))
        return true;
    m_uids.insert(uid);
    return save();
}

bool SpooledUidls::forget(const QSet<QByteArray>& uids) {
    const qsizetype before = m_uids.size();
    m_uids.subtract(uids);
    return m_uids.size() == before || save();
}

bool SpooledUidls::save() {
    QList<QByteArray> sorted(m_uids.begin(), m_uids.end());
    std::sort(sorted.begin(), sorted.end());
    QByteArray text;
    for (const QByteArray& uid : sorted)
        text += uid + '\n';
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush() ||
        ::fsync(file.handle()) != 0 || !file.commit()) {
        m_error = file.errorString();
        return false;
    }
    if (!SpoolDisk::system().syncFolder(QFileInfo(m_path).absolutePath())) {
        m_error = QStringLiteral("The folder of ") + m_path + QStringLiteral(" cannot be synced.");
        return false;
    }
    return true;
}

} // namespace postwarden
