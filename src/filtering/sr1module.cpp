#include "filtering/sr1module.h"

#include "filtering/DnsblAnswer.h"
#include "platform/DnsResolver.h"
#include "utilities/LogFile.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QStringBuilder>
#include <vector>

namespace postwarden {

sr1module::sr1module(DnsResolver& resolver, FilterNotices notify, std::chrono::milliseconds cacheLifetime,
                     LogFile* log)
    : m_resolver(resolver), m_notify(std::move(notify)), m_cache(cacheLifetime), m_log(log) {}

QString sr1module::queryName(const QString& reversedAddress, const QString& zone) {
    // Built in one piece: a message asks several such names.
    return reversedAddress % QLatin1Char('.') % zone % QLatin1Char('.');
}

QCoro::Task<QString> sr1module::countListings(QString reversedAddress, QStringList zones) {
    const std::optional<QStringList> listing =
        co_await listingZones(std::move(reversedAddress), std::move(zones));
    co_return listing ? QString::number(listing->size()) : QString();
}

QCoro::Task<std::optional<QStringList>> sr1module::listingZones(QString reversedAddress, QStringList zones) {
    // A host name once known stays known; only its absence is checked again each time.
    if (!m_hostNameKnown)
        m_hostNameKnown = !QHostInfo::localHostName().isEmpty();
    if (!m_hostNameKnown) {
        if (m_notify)
            m_notify({FilterNotice::Kind::HostNameUnknown, {}});
        co_return std::nullopt;
    }
    // Tasks start at once, so every zone not answered lately is asked before the first answer
    // is awaited.
    struct Lookup {
        QString zone;
        QString name;
        std::optional<QCoro::Task<std::optional<QHostAddress>>> task;
        bool listed = false;
    };
    std::vector<Lookup> lookups;
    lookups.reserve(static_cast<std::size_t>(zones.size()));
    for (const QString& zone : zones) {
        QString name = queryName(reversedAddress, zone);
        if (const auto listed = m_cache.find(name)) {
            lookups.push_back({zone, std::move(name), std::nullopt, *listed});
            continue;
        }
        auto task = m_resolver.lookupIPv4(name, lookupLimit);
        lookups.push_back({zone, std::move(name), std::move(task)});
    }
    QElapsedTimer waited;
    waited.start();
    QStringList listing;
    for (auto& lookup : lookups) {
        if (lookup.task) {
            const std::optional<QHostAddress> answer = co_await *lookup.task;
            lookup.listed = readAnswer(lookup.zone, lookup.name, answer);
            // No answer this late may be a zone that did not reply: it is asked again next time.
            if (answer || waited.elapsed() < lookupLimit.count() / 2)
                m_cache.store(lookup.name, lookup.listed);
        }
        if (lookup.listed)
            listing << lookup.zone;
    }
    co_return listing;
}

bool sr1module::readAnswer(const QString& zone, const QString& name,
                           const std::optional<QHostAddress>& answer) {
    const DnsblAnswer::Kind kind = DnsblAnswer::classify(answer);
    const QString code = DnsblAnswer::code(answer);
    switch (kind) {
    case DnsblAnswer::Kind::Listed:
        return true;
    case DnsblAnswer::Kind::NotListed:
        return false;
    case DnsblAnswer::Kind::Refused:
        if (m_refusingZones.contains(zone))
            return false;
        m_refusingZones.insert(zone);
        if (m_log)
            m_log->writeLog(QStringLiteral("The blocklist ") + zone + QStringLiteral(" answered ") + code +
                            QStringLiteral(" for ") + name +
                            QStringLiteral(": it refuses queries from this resolver. Its answers count as "
                                           "no listing.\r\n"));
        if (m_notify)
            m_notify({FilterNotice::Kind::ZoneRefusesResolver, {}, zone, code});
        return false;
    case DnsblAnswer::Kind::Ignored:
        if (m_foreignZones.contains(zone))
            return false;
        m_foreignZones.insert(zone);
        if (m_log)
            m_log->writeLog(QStringLiteral("The blocklist ") + zone + QStringLiteral(" answered ") + code +
                            QStringLiteral(" for ") + name +
                            QStringLiteral(", which is no listing code (127.0.0.0/8). Such answers are "
                                           "ignored.\r\n"));
        return false;
    }
    return false;
}

} // namespace postwarden
