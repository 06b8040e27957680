#pragma once

#include <QString>

namespace postwarden {

// Opens a file or a web address with the program the desktop associates with it.
class DesktopOpener {
  public:
    virtual ~DesktopOpener() = default;
    virtual bool open(const QString& fileOrAddress) = 0;
};

} // namespace postwarden
