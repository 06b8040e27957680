#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// Yes/no settings hold -1 (yes) or 0 (no).
inline constexpr qint16 flagYes = -1;
inline constexpr qint16 flagNo = 0;
// Action settings: 1 files the message in RejectedEmail, any other value deletes it.
inline constexpr qint16 actionSequester = 1;
inline constexpr qint16 actionDelete = 2;
inline constexpr double noEmailLimit = 9999;

// The one settings record, in the field order of config.dat.
struct AppConfig {
    QString smtpServer;
    QString pop3Server;
    QString userName;
    QString password; // in the clear in memory only; config.dat holds the protected form
    qint16 checkInterval = 3;
    QByteArray reservedConfig = QByteArray(10, '\0');
    qint16 filterScripts = flagYes;
    qint16 filterOffsite = flagYes;
    qint16 autoTrustRecipients = flagYes;
    qint16 dnsblThreshold = 30;
    qint16 dnsblAction = actionSequester;
    qint16 wordsThreshold = 10;
    qint16 wordsAction = actionSequester;
    double maxNewEmails = 30;
    qint16 debugMode = flagNo;
    QString pop3LocalPort = QStringLiteral("110");
    QString pop3UpstreamPort = QStringLiteral("110");
    QString smtpLocalPort = QStringLiteral("25");
    QString smtpUpstreamPort = QStringLiteral("25");
    qint16 filterOrder = 0;
    qint16 blacklistAction = actionSequester;

    static constexpr int fieldCount = 21;

    // A port text as its users read it: the leading number, blanks before it skipped; 0 when
    // there is none.
    static quint16 portNumber(const QString& text);

    bool operator==(const AppConfig&) const = default;
};

} // namespace postwarden
