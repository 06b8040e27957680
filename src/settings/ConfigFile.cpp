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
    w.writeInteger(AppConfig::packFlag(c.filterScripts));
    w.writeInteger(AppConfig::packFlag(c.filterOffsite));
    w.writeInteger(AppConfig::packFlag(c.autoTrustRecipients));
    w.writeInteger(c.dnsblThreshold);
    w.writeInteger(AppConfig::packAction(c.dnsblAction));
    w.writeInteger(c.wordsThreshold);
    w.writeInteger(AppConfig::packAction(c.wordsAction));
    w.writeDouble(c.maxNewEmails);
    w.writeInteger(AppConfig::packFlag(c.debugMode));
    w.writeString(c.pop3LocalPort);
    w.writeString(c.pop3UpstreamPort);
    w.writeString(c.smtpLocalPort);
    w.writeString(c.smtpUpstreamPort);
    w.writeInteger(AppConfig::packOrder(c.filterOrder));
    w.writeInteger(AppConfig::packAction(c.blacklistAction));
    return w.data();
}

int ConfigFile::decode(const QByteArray& data, AppConfig& c, QByteArray& storedPassword) {
    PackedReader r(data);
    // The packed fields start from the record's own values, so that those the data does not
    // hold keep them.
    qint16 filterScripts = AppConfig::packFlag(c.filterScripts);
    qint16 filterOffsite = AppConfig::packFlag(c.filterOffsite);
    qint16 autoTrustRecipients = AppConfig::packFlag(c.autoTrustRecipients);
    qint16 dnsblAction = AppConfig::packAction(c.dnsblAction);
    qint16 wordsAction = AppConfig::packAction(c.wordsAction);
    qint16 debugMode = AppConfig::packFlag(c.debugMode);
    qint16 filterOrder = AppConfig::packOrder(c.filterOrder);
    qint16 blacklistAction = AppConfig::packAction(c.blacklistAction);
    // Each read stops at the first field the data does not hold whole.
    (void)(r.readString(c.smtpServer) && r.readString(c.pop3Server) && r.readString(c.userName) &&
           r.readRawString(storedPassword) && r.readInteger(c.checkInterval) &&
           r.readBytes(10, c.reservedConfig) && r.readInteger(filterScripts) &&
           r.readInteger(filterOffsite) && r.readInteger(autoTrustRecipients) &&
           r.readInteger(c.dnsblThreshold) && r.readInteger(dnsblAction) && r.readInteger(c.wordsThreshold) &&
           r.readInteger(wordsAction) && r.readDouble(c.maxNewEmails) && r.readInteger(debugMode) &&
           r.readString(c.pop3LocalPort) && r.readString(c.pop3UpstreamPort) &&
           r.readString(c.smtpLocalPort) && r.readString(c.smtpUpstreamPort) && r.readInteger(filterOrder) &&
           r.readInteger(blacklistAction));
    c.filterScripts = AppConfig::unpackFlag(filterScripts);
    c.filterOffsite = AppConfig::unpackFlag(filterOffsite);
    c.autoTrustRecipients = AppConfig::unpackFlag(autoTrustRecipients);
    c.dnsblAction = AppConfig::unpackAction(dnsblAction);
    c.wordsAction = AppConfig::unpackAction(wordsAction);
    c.debugMode = AppConfig::unpackFlag(debugMode);
    c.filterOrder = AppConfig::unpackOrder(filterOrder);
    c.blacklistAction = AppConfig::unpackAction(blacklistAction);
    return r.fieldsRead();
}

} // namespace postwarden
