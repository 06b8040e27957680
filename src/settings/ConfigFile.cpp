#include "settings/ConfigFile.h"

#include "settings/PackedReader.h"
#include "settings/PackedWriter.h"

namespace postwarden {

QByteArray ConfigFile::encode(const AppConfig& c, const QByteArray& storedPassword) {
    PackedWriter w;
    w.writeString(c.smtpServer);
    w.writeString(c.pop3Server);
    w.writeString(c.userName);
    w.writeRawString(storedPassword);
    w.writeInteger(c.checkInterval);
    w.writeBytes(c.reservedConfig, 10);
    w.writeInteger(c.filterScripts);
    w.writeInteger(c.filterOffsite);
    w.writeInteger(c.autoTrustRecipients);
    w.writeInteger(c.dnsblThreshold);
    w.writeInteger(c.dnsblAction);
    w.writeInteger(c.wordsThreshold);
    w.writeInteger(c.wordsAction);
    w.writeDouble(c.maxNewEmails);
    w.writeInteger(c.debugMode);
    w.writeString(c.pop3LocalPort);
    w.writeString(c.pop3UpstreamPort);
    w.writeString(c.smtpLocalPort);
    w.writeString(c.smtpUpstreamPort);
    w.writeInteger(c.filterOrder);
    w.writeInteger(c.blacklistAction);
    return w.data();
}

int ConfigFile::decode(const QByteArray& data, AppConfig& c, QByteArray& storedPassword) {
    PackedReader r(data);
    // Each read stops at the first field the data does not hold whole.
    (void)(r.readString(c.smtpServer) && r.readString(c.pop3Server) && r.readString(c.userName) &&
           r.readRawString(storedPassword) && r.readInteger(c.checkInterval) &&
           r.readBytes(10, c.reservedConfig) && r.readInteger(c.filterScripts) &&
           r.readInteger(c.filterOffsite) && r.readInteger(c.autoTrustRecipients) &&
           r.readInteger(c.dnsblThreshold) && r.readInteger(c.dnsblAction) &&
           r.readInteger(c.wordsThreshold) && r.readInteger(c.wordsAction) && r.readDouble(c.maxNewEmails) &&
           r.readInteger(c.debugMode) && r.readString(c.pop3LocalPort) && r.readString(c.pop3UpstreamPort) &&
           r.readString(c.smtpLocalPort) && r.readString(c.smtpUpstreamPort) &&
           r.readInteger(c.filterOrder) && r.readInteger(c.blacklistAction));
    return r.fieldsRead();
}

} // namespace postwarden
