#include "core/MailSubsystems.h"

namespace postwarden {

MailSubsystems::MailSubsystems(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {}

MailSubsystems::~MailSubsystems() = default;

void MailSubsystems::openDatabase() {}

QCoro::Task<> MailSubsystems::pollUpstream() {
    co_return;
}

bool MailSubsystems::isUpstreamClosed() const {
    return true;
}

QCoro::Task<> MailSubsystems::filterMessage(QString spoolPath) {
    Q_UNUSED(spoolPath);
    co_return;
}

void MailSubsystems::startDownstreamListen() {}

bool MailSubsystems::isDownstreamClosed() const {
    return false;
}

void MailSubsystems::setRelayIdle(bool idle) {
    m_relayIdle = idle;
}

void MailSubsystems::closeSockets() {}

} // namespace postwarden
