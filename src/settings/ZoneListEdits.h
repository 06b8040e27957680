#pragma once

#include "settings/ZoneLists.h"

#include <QString>

namespace postwarden {

// The edits of the zone lists the Tools dialog offers. A row is an index into the list the
// edit takes from, -1 for no selection; an edit without a valid row or text changes nothing.
// Each returns whether the lists changed.
class ZoneListEdits final {
  public:
    // ">>>": the selected zone in use goes to the reserve.
    static bool moveToPickList(ZoneLists& zones, qsizetype row);
    // "<<<": the selected reserve zone goes into use.
    static bool moveToBeUsed(ZoneLists& zones, qsizetype row);
    // "Add": the text as typed, blanks and duplicates included, joins the reserve.
    static bool add(ZoneLists& zones, const QString& text);
    // "Delete": the selected reserve zone is dropped. A zone in use has to be moved out first.
    static bool remove(ZoneLists& zones, qsizetype row);
};

} // namespace postwarden
