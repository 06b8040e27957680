#include "filtering/sr1module.h"

#include "platform/DnsResolver.h"
#include "platform/MessageBoxes.h"

#include <QHostInfo>
#include <vector>

namespace postwarden {

sr1module::sr1module(DnsResolver& resolver, MessageBoxes& boxes, std::function<void()> afterLookups)
    : m_resolver(resolver), m_boxes(boxes), m_afterLookups(std::move(afterLookups)) {}

QString sr1module::queryName(const QString& reversedAddress, const QString& zone) {
    return reversedAddress + QLatin1Char('.') + zone + QLatin1Char('.');
}

void sr1module::stopSockets() {
    if (m_afterLookups)
        m_afterLookups();
}

QCoro::Task<QString> sr1module::countListings(QString reversedAddress, QStringList zones) {
    if (!startSockets())
        co_return QString();
    if (QHostInfo::localHostName().isEmpty()) {
        m_boxes.tell(
            QStringLiteral("Windows Sockets error 0 has occurred. Unable to successfully get Host Name."));
        stopSockets();
        co_return QString();
    }
    // Tasks start at once, so every zone is asked before the first answer is awaited.
    std::vector<QCoro::Task<std::optional<QHostAddress>>> lookups;
    lookups.reserve(static_cast<std::size_t>(zones.size()));
    for (const QString& zone : zones)
        lookups.push_back(m_resolver.lookupIPv4(queryName(reversedAddress, zone), lookupLimit));
    int count = 0;
    for (auto& lookup : lookups) {
        // Any answer counts as a listing, whatever address it gives.
        if ((co_await lookup).has_value())
            ++count;
    }
    stopSockets();
    co_return QString::number(count);
}

} // namespace postwarden
