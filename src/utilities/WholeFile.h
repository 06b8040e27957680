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
    // Writes a temporary file beside `path`, then renames it over the old one. A synced write
    // also syncs the temporary file before the rename and the folder after it. Every step is
    // checked: on failure the old file is left exactly as it was, no temporary file stays
    // behind, and `failure` (when given) says which step failed and why.
    static bool write(const QString& path, const QByteArray& content, Access access = Access::Normal,
                      Durability durability = Durability::Synced, QString* failure = nullptr);
    static constexpr qint64 noLimit = -1;
    // Nothing when the file is missing or cannot be read. With a limit, also nothing for a file
    // larger than `limit` bytes or one that is not a regular file: a file of known size takes one
    // status and, as a rule, one read.
    static std::optional<QByteArray> read(const QString& path, qint64 limit = noLimit);
};

} // namespace postwarden
