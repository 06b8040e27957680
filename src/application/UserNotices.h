#pragma once

#include "filtering/FilterNotice.h"
#include "settings/SettingsNotice.h"
#include "store/StoreNotice.h"

namespace postwarden {

class DesktopOpener;
class MessageBoxes;

// What the user is shown when a subsystem reports something: the subsystems tell what happened,
// and these are the boxes, with their texts, that the program answers with.
class UserNotices final {
  public:
    static void show(MessageBoxes& boxes, const FilterNotice& notice);
    static void show(MessageBoxes& boxes, const StoreNotice& notice);
    static void show(MessageBoxes& boxes, const SettingsNotice& notice);

    // Opens a file or a page with the desktop; when the desktop cannot, a box names it.
    static bool openOrTell(DesktopOpener& opener, MessageBoxes& boxes, const QString& fileOrAddress);
    static QString cannotOpenText(const QString& fileOrAddress);

    // Sinks for the subsystems' notices that show them in `boxes`, which must outlive them.
    static FilterNotices forFiltering(MessageBoxes& boxes);
    static StoreNotices forStore(MessageBoxes& boxes);
    static SettingsNotices forSettings(MessageBoxes& boxes);
};

} // namespace postwarden
