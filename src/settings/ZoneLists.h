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

    // BLs.dat: the zones in use, a "----" line, the reserve; every line ends in CR LF.
    QByteArray toFile() const;
    // Fills the lists from BLs.dat's content over what they hold.
    void readFile(const QByteArray& content);

    // The sixteen built-in zones: three in use, thirteen in reserve.
    static QStringList defaultToBeUsed();
    static QStringList defaultPickList();
    void fillDefaults();

  private:
    static void insertSorted(QStringList& list, const QString& zone);

    QStringList m_toBeUsed;
    QStringList m_pickList;
};

} // namespace postwarden
