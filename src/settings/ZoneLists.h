#pragma once

#include <QByteArray>
#include <QStringList>

namespace postwarden {

// The DNSBL zones: "To Be Used", which the check asks, and the "Pick List" reserve. Both stay
// sorted without regard to letter case; duplicates are allowed.
class ZoneLists final {
  public:
    const QStringList& toBeUsed() const { return m_toBeUsed; }
    const QStringList& pickList() const { return m_pickList; }

    void addToBeUsed(const QString& zone) { insertSorted(m_toBeUsed, zone); }
    void addToPickList(const QString& zone) { insertSorted(m_pickList, zone); }
    bool removeToBeUsed(const QString& zone) { return m_toBeUsed.removeOne(zone); }
    bool removePickList(const QString& zone) { return m_pickList.removeOne(zone); }
    void clear();

    // BLs.dat holds a few dozen short lines. Only its first maxBytes bytes are read, and a line
    // longer than maxLineBytes (no DNS name is) is left out, so a damaged or hostile file costs
    // little memory and no time at start-up.
    static constexpr qsizetype maxBytes = 256 * 1024;
    static constexpr qsizetype maxLineBytes = 255;

    // What reading BLs.dat left out.
    struct Reading {
        bool cutAtBytes = false; // the file is longer than maxBytes
        int longLines = 0;       // lines longer than maxLineBytes
    };

    // BLs.dat: the zones in use, a "----" line, the reserve; every line ends in CR LF.
    QByteArray toFile() const;
    // Fills the lists from BLs.dat's content over what they hold. A line ends at CR LF, CR or
    // LF; a byte 26 (Ctrl-Z) ends the readable text. Content longer than maxBytes is cut there,
    // and its unfinished last line is left out.
    Reading readFile(QByteArrayView content);
    // The log entries for what a reading left out, naming the file; empty when nothing was.
    static QString notice(const QString& fileName, const Reading& reading);

    // The sixteen built-in zones: three in use, thirteen in reserve.
    static QStringList defaultToBeUsed();
    static QStringList defaultPickList();
    void fillDefaults();

  private:
    static void insertSorted(QStringList& list, const QString& zone);
    static void sortAll(QStringList& list);

    QStringList m_toBeUsed;
    QStringList m_pickList;
};

} // namespace postwarden
