#pragma once

#include <QString>
#include <functional>

namespace postwarden {

// What the store has to tell the user. The store writes its own log entry; the application
// decides what the user sees.
struct StoreNotice {
    enum class Kind {
        // Postwarden.mdb could not be opened, and was left as it is.
        Unusable,
        // Postwarden.mdb was damaged or not a store of ours: it was renamed to `setAsidePath`,
        // and a new, empty store was created in its place.
        SetAside,
        // Postwarden.mdb could not be read now (a disk error, a full disk, a locked file). It was
        // left as it is, and is tried again at its next use; `reason` says what the engine said.
        Unavailable,
    };
    Kind kind = Kind::Unusable;
    QString databasePath;
    QString setAsidePath;
    QString reason;
};

using StoreNotices = std::function<void(const StoreNotice&)>;

} // namespace postwarden
