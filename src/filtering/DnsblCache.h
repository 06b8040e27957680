#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <optional>

namespace postwarden {

// Recent blocklist answers by query name, so that a relay seen in many messages is asked once
// in a while rather than once per message. Bounded in size and in age.
class DnsblCache final {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::minutes defaultLifetime{5};
    static constexpr qsizetype defaultCapacity = 4096;

    explicit DnsblCache(std::chrono::milliseconds lifetime = defaultLifetime,
                        qsizetype capacity = defaultCapacity);

    // Whether the name was listed, while its answer is younger than the lifetime.
    std::optional<bool> find(const QString& queryName);
    void store(const QString& queryName, bool listed);
    qsizetype size() const { return m_entries.size(); }

  private:
    struct Entry {
        bool listed;
        Clock::time_point expires;
    };

    std::chrono::milliseconds m_lifetime;
    qsizetype m_capacity;
    QHash<QString, Entry> m_entries;
};

} // namespace postwarden
