#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

class DnsResolver;

// Host names to dotted IPv4 text.
class DNS final {
  public:
    // The first IPv4 address of the name, or "127.0.0.1" when it does not resolve.
    static QCoro::Task<QString> resolveAddress(DnsResolver& resolver, QString name);
};

} // namespace postwarden
