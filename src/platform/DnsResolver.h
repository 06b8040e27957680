#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <optional>

namespace postwarden {

// Host-name look-ups that never block the event loop. The program uses the machine's own
// resolver; tests point one at a name server of their choosing.
class DnsResolver {
  public:
    virtual ~DnsResolver() = default;

    // The first IPv4 address of a name, or nothing when the name does not resolve or no
    // answer came within the time limit. Starts at once: several look-ups can run together.
    virtual QCoro::Task<std::optional<QHostAddress>> lookupIPv4(QString name,
                                                                std::chrono::milliseconds limit) = 0;
};

} // namespace postwarden
