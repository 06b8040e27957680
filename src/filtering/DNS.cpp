#include "filtering/DNS.h"

#include "platform/DnsResolver.h"

namespace postwarden {

QCoro::Task<QString> DNS::resolveAddress(DnsResolver& resolver, QString name) {
    const auto address = co_await resolver.lookupIPv4(name, std::chrono::milliseconds(4000));
    co_return address ? address->toString() : QStringLiteral("127.0.0.1");
}

} // namespace postwarden
