#include "application/BaseModel.h"

#include "store/TokenCounts.h"
#include "utilities/LogFile.h"

#include <QFile>

namespace postwarden {

QByteArray BaseModel::shipped() {
    QFile file(QStringLiteral(":/postwarden/basemodel.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool BaseModel::openCounts(TokenCounts& counts, LogFile& log) {
    if (!counts.open()) {
        log.writeLog(TokenCounts::fileName() + QStringLiteral(" could not be opened: ") + counts.error() +
                     QStringLiteral("\r\n"));
        return false;
    }
    if (counts.isEmpty() && !counts.importModel(shipped())) {
        log.writeLog(QStringLiteral("The base model could not be loaded: ") + counts.error() +
                     QStringLiteral("\r\n"));
    }
    return true;
}

} // namespace postwarden
