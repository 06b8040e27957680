#include "filtering/sr1module.h"

#include "platform/DnsResolver.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <vector>

namespace postwarden {

sr1module::sr1module(DnsResolver& resolver, FilterNotices notify, std::chrono::milliseconds cacheLifetime)
    : m_resolver(resolver), m_notify(std::move(notify)), m_cache(cacheLifetime) {}

QString sr1module::queryName(const QString& reversedAddress, const QString& zone) {
    return reversedAddress + QLatin1Char('.') + zone + QLatin1Char('.');
}

QCoro::Task<QString> sr1module::countListings(QString reversedAddress, QStringList zones) {
    // A host name once known stays known; only its absence is checked again each time.
    if (!m_hostNameKnown)
        m_hostNameKnown = !QHostInfo::localHostName().isEmpty();
    if (!m_hostNameKnown) {
        if (m_notify)
            m_notify({FilterNotice::Kind::HostNameUnknown, {}});
        co_return QString();
    }
    // Tasks start at once, so every zone not answered lately is asked before the first answer
    // is awaited.
    struct Lookup {
        QString name;
        std::optional<QCoro::Task<std::optional<QHostAddress>>> task;
    };
    std::vector<Lookup> lookups;
    lookups.reserve(static_cast<std::size_t>(zones.size()));
    int count = 0;
    for (const QString& zone : zones) {
        QString name = queryName(reversedAddress, zone);
        if (const auto listed = m_cache.find(name)) {
            count += *listed ? 1 : 0;
            continue;
        }
        auto task = m_resolver.lookupIPv4(name, lookupLimit);
        lookups.push_back({std::move(name), std::move(task)});
    }
    QElapsedTimer waited;
    waited.start();
    for (auto& lookup : lookups) {
        // Any answer counts as a listing, whatever address it gives.
        const bool listed = (co_await *lookup.task).has_value();
        count += listed ? 1 : 0;
        // No answer this late may be a zone that did not reply: it is asked again next time.
        if (listed || waited.elapsed() < lookupLimit.count() / 2)
            m_cache.store(lookup.name, listed);
    }
    co_return QString::number(count);
}

} // namespace postwarden
