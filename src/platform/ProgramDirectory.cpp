#include "platform/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace postwarden {

ProgramDirectory::ProgramDirectory(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

static bool canWriteInto(const QString& folder) {
    QTemporaryFile probe(folder + QStringLiteral("/.postwarden-write-test-XXXXXX"));
    return probe.open();
}

ProgramDirectory ProgramDirectory::forExecutable() {
    const QString own = QCoreApplication::applicationDirPath();
    if (canWriteInto(own))
        return ProgramDirectory(own);
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share/Postwarden");
    QDir().mkpath(data);
    return ProgramDirectory(data);
}

QString ProgramDirectory::file(const QString& name) const {
    return m_path + QLatin1Char('/') + name;
}

} // namespace postwarden
