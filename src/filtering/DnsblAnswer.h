#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace postwarden {

// What one blocklist answer means, read as RFC 5782 has it: a listing is an A record in
// 127.0.0.0/8 (section 2.1). The large lists answer in 127.255.255.0/24 when they refuse a
// query, such as one that comes through a public resolver; those codes are no listing. Any
// other address is no answer of a blocklist at all (a resolver that answers for names that
// do not exist, say) and is ignored.
class DnsblAnswer final {
  public:
    enum class Kind {
        NotListed, // no address: the name does not exist, or no answer came in time
        Listed,
        Refused,
        Ignored,
    };

    static Kind classify(const std::optional<QHostAddress>& answer);
    // The address as dotted text, for the log.
    static QString code(const std::optional<QHostAddress>& answer);
};

} // namespace postwarden
