#include "ui/DesktopServicesOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace postwarden {

bool DesktopServicesOpener::open(const QString& fileOrAddress) {
    const QUrl url = fileOrAddress.contains(QStringLiteral("://")) ? QUrl(fileOrAddress)
                                                                   : QUrl::fromLocalFile(fileOrAddress);
    return QDesktopServices::openUrl(url);
}

} // namespace postwarden
