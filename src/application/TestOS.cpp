#include "application/TestOS.h"

#include <QSysInfo>

namespace postwarden {

TestOS::Detected TestOS::detectWindowsVersion(const WindowsVersion& v) {
    if (!v.queried)
        return {};
    switch (v.platformId) {
    case 0:
        return {QStringLiteral("Windows 3.x"), false};
    case 1:
        // Told apart by the minor version alone.
        if (v.minor == 0)
            return {v.csdText.toUpper().contains(QLatin1Char('C')) ? QStringLiteral("Windows 95 OSR2")
                                                                   : QStringLiteral("Windows 95"),
                    true};
        if (v.minor == 10)
            return {v.csdText.toUpper().contains(QLatin1Char('A')) ? QStringLiteral("Windows 98 SE")
                                                                   : QStringLiteral("Windows 98"),
                    true};
        if (v.minor == 90)
            return {QStringLiteral("Windows Me"), true};
        return {};
    case 2:
        break;
    default:
        return {};
    }
    constexpr int workstation = 1;
    constexpr int server = 3;
    if (v.major == 3) {
        switch (v.minor) {
        case 0:
            return {QStringLiteral("Windows NT 3"), false};
        case 1:
            return {QStringLiteral("Windows NT 3.1"), false};
        case 5:
            return {QStringLiteral("Windows NT 3.5"), false};
        case 51:
            return {QStringLiteral("Windows NT 3.51"), false};
        default:
            return {};
        }
    }
    if (v.major == 4)
        return {QStringLiteral("Windows NT 4"), false};
    if (v.major != 5)
        return {};
    if (v.minor == 0) {
        if (v.productType == workstation)
            return {QStringLiteral("Windows 2000 Professional"), false};
        if (v.productType != server)
            return {};
        if (v.suiteMask & 0x80)
            return {QStringLiteral("Windows 2000 DataCenter Server"), false};
        if (v.suiteMask & 0x2)
            return {QStringLiteral("Windows 2000 Advanced Server"), false};
        return {QStringLiteral("Windows 2000 Server"), false};
    }
    if (v.minor == 1) {
        if (v.productType == workstation)
            return {v.suiteMask == 0x200 ? QStringLiteral("Windows XP Home Edition")
                                         : QStringLiteral("Windows XP Professional"),
                    true};
        return {v.suiteMask == 0x2 ? QStringLiteral("Windows .NET Enterprise Server")
                                   : QStringLiteral("Windows .NET Server"),
                false};
    }
    return {};
}

TestOS::Detected TestOS::detectSystem() {
    // "Debian GNU/Linux 12 (bookworm)" and the kernel it runs on.
    QString name = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelVersion();
    if (!kernel.isEmpty() && !name.contains(kernel))
        name += QStringLiteral(", ") + QSysInfo::kernelType() + QLatin1Char(' ') + kernel;
    return {name, true};
}

QString TestOS::shellVersion() {
    return QStringLiteral("Qt ") + QString::fromLatin1(qVersion());
}

} // namespace postwarden
