#pragma once

#include "filtering/DnsblCache.h"
#include "filtering/FilterNotice.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace postwarden {

class DnsResolver;
class LogFile;

// The per-address zone look-ups of the DNSBL check. Every zone of one address is asked at
// once; a zone that does not answer in time counts as not listing. Answers are kept for a
// few minutes, so an address seen in many messages is asked once. Only a listing code counts
// (DnsblAnswer); a zone that answers otherwise is logged once, and a zone that refuses the
// user's resolver is told to the user once.
class sr1module final {
  public:
    static constexpr std::chrono::milliseconds lookupLimit{4000};

    // `log` may be null: nothing is logged then.
    sr1module(DnsResolver& resolver, FilterNotices notify,
              std::chrono::milliseconds cacheLifetime = DnsblCache::defaultLifetime, LogFile* log = nullptr);

    // The number of zones whose query name for the reversed address resolves to a listing
    // code, as decimal text; empty text when the look-ups could not be made.
    QCoro::Task<QString> countListings(QString reversedAddress, QStringList zones);
    // The zones, in the order given, whose query name resolves to a listing code; nothing when
    // the look-ups could not be made.
    QCoro::Task<std::optional<QStringList>> listingZones(QString reversedAddress, QStringList zones);

    // "d.c.b.a." + zone + "."
    static QString queryName(const QString& reversedAddress, const QString& zone);

  private:
    // Whether the answer is a listing; the first refusal or foreign answer of a zone is reported.
    bool readAnswer(const QString& zone, const QString& name, const std::optional<QHostAddress>& answer);

    DnsResolver& m_resolver;
    FilterNotices m_notify;
    DnsblCache m_cache;
    LogFile* m_log;
    bool m_hostNameKnown = false;
    // The zones already reported, for each kind of report.
    QSet<QString> m_refusingZones;
    QSet<QString> m_foreignZones;
};

} // namespace postwarden
