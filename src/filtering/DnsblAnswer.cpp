#include "filtering/DnsblAnswer.h"

namespace postwarden {

DnsblAnswer::Kind DnsblAnswer::classify(const std::optional<QHostAddress>& answer) {
    if (!answer)
        return Kind::NotListed;
    bool isV4 = false;
    const quint32 address = answer->toIPv4Address(&isV4);
    if (!isV4 || (address >> 24) != 127)
        return Kind::Ignored;
    if ((address >> 8) == 0x7fffffu) // 127.255.255.0/24
        return Kind::Refused;
    return Kind::Listed;
}

QString DnsblAnswer::code(const std::optional<QHostAddress>& answer) {
    if (!answer)
        return {};
    bool isV4 = false;
    const quint32 address = answer->toIPv4Address(&isV4);
    return isV4 ? QHostAddress(address).toString() : answer->toString();
}

} // namespace postwarden
