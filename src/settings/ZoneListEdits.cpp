#include "settings/ZoneListEdits.h"

namespace postwarden {

namespace {

bool isRow(const QStringList& list, qsizetype row) {
    return row >= 0 && row < list.size();
}

} // namespace

bool ZoneListEdits::moveToPickList(ZoneLists& zones, qsizetype row) {
    if (!isRow(zones.toBeUsed(), row))
        return false;
    const QString zone = zones.toBeUsed().at(row);
    zones.addToPickList(zone);
    zones.removeToBeUsed(zone);
    return true;
}

bool ZoneListEdits::moveToBeUsed(ZoneLists& zones, qsizetype row) {
    if (!isRow(zones.pickList(), row))
        return false;
    const QString zone = zones.pickList().at(row);
    zones.addToBeUsed(zone);
    zones.removePickList(zone);
    return true;
}

bool ZoneListEdits::add(ZoneLists& zones, const QString& text) {
    if (text.isEmpty())
        return false;
    zones.addToPickList(text);
    return true;
}

bool ZoneListEdits::remove(ZoneLists& zones, qsizetype row) {
    if (!isRow(zones.pickList(), row))
        return false;
    zones.removePickList(zones.pickList().at(row));
    return true;
}

} // namespace postwarden
