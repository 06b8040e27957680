#include "application/DefaultWordLists.h"

#include "platform/ProgramDirectory.h"
#include "utilities/LogFile.h"
#include "utilities/WholeFile.h"

#include <QFile>
#include <QFileInfo>

namespace postwarden {

const QStringList& DefaultWordLists::fileNames() {
    static const QStringList names = {QStringLiteral("near.txt"), QStringLiteral("single.txt")};
    return names;
}

QStringList DefaultWordLists::writeMissing(const ProgramDirectory& dir, LogFile& log) {
    QStringList written;
    for (const QString& name : fileNames()) {
        const QString path = dir.file(name);
        // A dangling link or anything else of that name counts as present: it is the user's.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            continue;
        QFile shipped(QStringLiteral(":/postwarden/") + name);
        if (!shipped.open(QIODevice::ReadOnly))
            continue;
        if (WholeFile::write(path, shipped.readAll())) {
            written << name;
            log.writeLog(QStringLiteral("The word list ") + name +
                         QStringLiteral(" was missing; the default list was written to ") + path +
                         QStringLiteral(".\r\n"));
        } else {
            log.writeLog(QStringLiteral("The word list ") + name +
                         QStringLiteral(" is missing and could not be written to ") + path +
                         QStringLiteral(".\r\n"));
        }
    }
    return written;
}

} // namespace postwarden
