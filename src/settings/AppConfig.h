#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// In config.dat, yes/no settings hold -1 (yes) or 0 (no), and action settings 1 (sequester) or
// 2 (delete). In memory they are bool and enum class; AppConfig::pack... and unpack... convert
// at the file boundary, and the form's option values are the packed ones.
inline constexpr qint16 flagYes = -1;
inline constexpr qint16 flagNo = 0;
inline constexpr qint16 actionSequester = 1;
inline constexpr qint16 actionDelete = 2;
inline constexpr double noEmailLimit = 9999;

// What the filter chain does with a message a test caught.
enum class FilterAction {
    Sequester, // file it in RejectedEmail
    Delete,    // remove the spool file
};

// Which tests the filter chain runs first.
enum class FilterOrder {
    TrustFirst,     // "Choice #1": the trusted and blocked lists, then the spam tests
    SpamTestsFirst, // "Choice #2": the spam tests even for trusted senders
};

// The one settings record, in the field order of config.dat.
struct AppConfig {
    QString smtpServer;
    QString pop3Server;
    QString userName;
    QString password; // in the clear in memory only; config.dat holds the protected form
    qint16 checkInterval = 3;
    QByteArray reservedConfig = QByteArray(10, '\0');
    bool filterScripts = true;
    bool filterOffsite = true;
    bool autoTrustRecipients = true;
    qint16 dnsblThreshold = 30;
    FilterAction dnsblAction = FilterAction::Sequester;
    qint16 wordsThreshold = 10;
    FilterAction wordsAction = FilterAction::Sequester;
    double maxNewEmails = 30;
    bool debugMode = false;
    QString pop3LocalPort = QStringLiteral("110");
    QString pop3UpstreamPort = QStringLiteral("110");
    QString smtpLocalPort = QStringLiteral("25");
    QString smtpUpstreamPort = QStringLiteral("25");
    FilterOrder filterOrder = FilterOrder::TrustFirst;
    FilterAction blacklistAction = FilterAction::Sequester;

    static constexpr int fieldCount = 21;

    // A port text as its users read it: the leading number, blanks before it skipped; 0 when
    // there is none.
    static quint16 portNumber(const QString& text);

    // The packed values of config.dat. Every flag reads the same way, as the Tools dialog shows
    // it: yes is -1 and any other value is no. An action is sequester for 1 and delete for any
    // other value; the order is "Choice #1" for 0 and "Choice #2" for any other value.
    static qint16 packFlag(bool yes) { return yes ? flagYes : flagNo; }
    static bool unpackFlag(qint16 value) { return value == flagYes; }
    static qint16 packAction(FilterAction action) {
        return action == FilterAction::Sequester ? actionSequester : actionDelete;
    }
    static FilterAction unpackAction(qint16 value) {
        return value == actionSequester ? FilterAction::Sequester : FilterAction::Delete;
    }
    static qint16 packOrder(FilterOrder order) { return order == FilterOrder::TrustFirst ? 0 : 1; }
    static FilterOrder unpackOrder(qint16 value) {
        return value == 0 ? FilterOrder::TrustFirst : FilterOrder::SpamTestsFirst;
    }

    bool operator==(const AppConfig&) const = default;
};

} // namespace postwarden
