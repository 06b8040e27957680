#include "core/WholeFile.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cstdio>

namespace postwarden {

namespace {
bool writeUnsynced(const QString& path, const QByteArray& content, WholeFile::Access access) {
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return false;
    if (access == WholeFile::Access::OwnerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    else
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
    if (file.write(content) != content.size() || !file.flush())
        return false;
    // rename() replaces the old file in one step; QFile::rename would refuse an existing one.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace postwarden
