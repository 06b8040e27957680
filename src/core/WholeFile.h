#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace postwarden {

// Files that must never tear are written whole or not at all, and read whole.
class WholeFile final {
  public:
    enum class Access { Normal, OwnerOnly };
    static bool write(const QString& path, const QByteArray& content, Access access = Access::Normal);
    // Nothing when the file is missing or cannot be read.
    static std::optional<QByteArray> read(const QString& path);
};

} // namespace postwarden
