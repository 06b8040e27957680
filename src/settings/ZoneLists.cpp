#include "settings/ZoneLists.h"

#include <algorithm>

namespace postwarden {

namespace {
bool caseBlindLess(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
} // namespace

void ZoneLists::insertSorted(QStringList& list, const QString& zone) {
    list.insert(std::upper_bound(list.begin(), list.end(), zone, caseBlindLess), zone);
}

// Stable, so that equal zones keep the order in which they were added, as insertSorted keeps it.
void ZoneLists::sortAll(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), caseBlindLess);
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

ZoneLists::Reading ZoneLists::readFile(QByteArrayView content) {
    Reading reading;
    if (content.size() > maxBytes) {
        content = content.first(maxBytes);
        reading.cutAtBytes = true;
    }
    const qsizetype eof = content.indexOf('\x1a');
    if (eof >= 0)
        content = content.first(eof);
    // Past the byte limit, a last line without its end may be a zone cut in two.
    const bool lastLineWhole = !reading.cutAtBytes || eof >= 0;

    // Appended in file order and sorted once: a long file must not cost one shifting insert
    // per line.
    bool inPickList = false;
    const char* const text = content.data();
    const qsizetype n = content.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (end == n && !lastLineWhole)
            break;
        const QByteArrayView line(text + start, end - start);
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
            start = end + 2;
        else
            start = end + 1;
        if (line.size() > maxLineBytes) {
            ++reading.longLines;
            continue;
        }
        if (line == "----") {
            inPickList = true;
            continue;
        }
        (inPickList ? m_pickList : m_toBeUsed).append(QString::fromLatin1(line));
    }
    sortAll(m_toBeUsed);
    sortAll(m_pickList);
    return reading;
}

QString ZoneLists::notice(const QString& fileName, const Reading& reading) {
    QString text;
    if (reading.cutAtBytes)
        text += fileName +
                QStringLiteral(": only the first %1 bytes are read; the rest of the file is ignored.\r\n")
                    .arg(maxBytes);
    if (reading.longLines > 0)
        text += fileName + QStringLiteral(": %1 line(s) longer than %2 bytes are ignored.\r\n")
                               .arg(reading.longLines)
                               .arg(maxLineBytes);
    return text;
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
