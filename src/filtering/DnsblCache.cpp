#include "filtering/DnsblCache.h"

namespace postwarden {

DnsblCache::DnsblCache(std::chrono::milliseconds lifetime, qsizetype capacity)
    : m_lifetime(lifetime), m_capacity(std::max<qsizetype>(1, capacity)) {}

std::optional<bool> DnsblCache::find(const QString& queryName) {
    const auto it = m_entries.find(queryName);
    if (it == m_entries.end())
        return std::nullopt;
    if (Clock::now() >= it->expires) {
        m_entries.erase(it);
        return std::nullopt;
    }
    return it->listed;
}

void DnsblCache::store(const QString& queryName, bool listed) {
    if (m_entries.size() >= m_capacity && !m_entries.contains(queryName)) {
        const Clock::time_point now = Clock::now();
        m_entries.removeIf([now](const auto& entry) { return now >= entry.value().expires; });
        // Still full of live answers: start afresh rather than grow.
        if (m_entries.size() >= m_capacity)
            m_entries.clear();
    }
    m_entries.insert(queryName, Entry{listed, Clock::now() + m_lifetime});
}

} // namespace postwarden
