#pragma once

#include "filtering/DnsblCache.h"
#include "filtering/FilterNotice.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

namespace postwarden {

class DnsResolver;

// The per-address zone look-ups of the DNSBL check. Every zone of one address is asked at
// once; a zone that does not answer in time counts as not listing. Answers are kept for a
// few minutes, so an address seen in many messages is asked once.
class sr1module final {
  public:
    static constexpr std::chrono::milliseconds lookupLimit{4000};

    sr1module(DnsResolver& resolver, FilterNotices notify,
              std::chrono::milliseconds cacheLifetime = DnsblCache::defaultLifetime);

    // The number of zones whose query name for the reversed address resolves, as decimal
    // text; empty text when the look-ups could not be made.
    QCoro::Task<QString> countListings(QString reversedAddress, QStringList zones);

    // "d.c.b.a." + zone + "."
    static QString queryName(const QString& reversedAddress, const QString& zone);

  private:
    DnsResolver& m_resolver;
    FilterNotices m_notify;
    DnsblCache m_cache;
    bool m_hostNameKnown = false;
};

} // namespace postwarden
