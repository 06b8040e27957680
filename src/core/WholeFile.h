#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace postwarden {

// Files that must never tear are written whole or not at all, and read whole.
class WholeFile final {
  public:
    enum class Access { Normal, OwnerOnly };
    // Synced files reach the disk before write returns. Unsynced ones are still replaced
    // whole (a new file renamed over the old), but the disk catches up in its own time: for
    // files rewritten after every message, where a power cut may cost the last few updates.
    enum class Durability { Synced, Unsynced };
    static bool write(const QString& path, const QByteArray& content, Access access = Access::Normal,
                      Durability durability = Durability::Synced);
    // A record of one disk sector (512 bytes) or less, written over the old one in place with
    // a single write: the disk writes a sector whole, and a process ends either before or
    // after a write, so the record never tears. Far cheaper than a rename for a file rewritten
    // after every message. A longer record is written as Unsynced.
    static constexpr qsizetype sectorSize = 512;
    static bool overwriteRecord(const QString& path, const QByteArray& record, Access access = Access::Normal);
    // Nothing when the file is missing or cannot be read.
    static std::optional<QByteArray> read(const QString& path);
};

} // namespace postwarden
