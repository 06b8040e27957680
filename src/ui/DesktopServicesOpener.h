#pragma once

#include "platform/DesktopOpener.h"

namespace postwarden {

// Opens files and web addresses with the desktop's associated program.
class DesktopServicesOpener final : public DesktopOpener {
  public:
    bool open(const QString& fileOrAddress) override;
};

} // namespace postwarden
