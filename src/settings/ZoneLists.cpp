#include "settings/ZoneLists.h"

#include "utilities/TextLines.h"

#include <algorithm>

namespace postwarden {

void ZoneLists::insertSorted(QStringList& list, const QString& zone) {
    const auto at = std::upper_bound(list.begin(), list.end(), zone, [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    list.insert(at, zone);
}

void ZoneLists::clear() {
    m_toBeUsed.clear();
    m_pickList.clear();
}

QByteArray ZoneLists::toFile() const {
    QByteArray out;
    for (const QString& zone : m_toBeUsed)
        out += zone.toLatin1() + "\r\n";
    out += "----\r\n";
    for (const QString& zone : m_pickList)
        out += zone.toLatin1() + "\r\n";
    return out;
}

void ZoneLists::readFile(const QByteArray& content) {
    bool inPickList = false;
    for (const QByteArray& line : TextLines::split(content)) {
        if (line == "----") {
            inPickList = true;
            continue;
        }
        if (inPickList)
            addToPickList(QString::fromLatin1(line));
        else
            addToBeUsed(QString::fromLatin1(line));
    }
}

QStringList ZoneLists::defaultToBeUsed() {
    return {QStringLiteral("bl.spamcop.net"), QStringLiteral("dnsbl.sorbs.net"),
            QStringLiteral("zen.spamhaus.org")};
}

QStringList ZoneLists::defaultPickList() {
    return {QStringLiteral("b.barracudacentral.org"), QStringLiteral("bl.mailspike.net"),
            QStringLiteral("cbl.abuseat.org"),        QStringLiteral("db.wpbl.info"),
            QStringLiteral("dnsbl-1.uceprotect.net"), QStringLiteral("dnsbl.dronebl.org"),
            QStringLiteral("ix.dnsbl.manitu.net"),    QStringLiteral("psbl.surriel.com"),
            QStringLiteral("sbl.spamhaus.org"),       QStringLiteral("spam.dnsbl.sorbs.net"),
            QStringLiteral("truncate.gbudb.net"),     QStringLiteral("ubl.unsubscore.com"),
            QStringLiteral("xbl.spamhaus.org")};
}

void ZoneLists::fillDefaults() {
    for (const QString& zone : defaultToBeUsed())
        addToBeUsed(zone);
    for (const QString& zone : defaultPickList())
        addToPickList(zone);
}

} // namespace postwarden
