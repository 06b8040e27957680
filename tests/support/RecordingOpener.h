#pragma once

#include "platform/DesktopOpener.h"

#include <QStringList>

namespace postwarden::test {

// Records what the program asked the desktop to open.
class RecordingOpener final : public DesktopOpener {
  public:
    QStringList opened;
    bool open(const QString& fileOrAddress) override {
        opened.append(fileOrAddress);
        return true;
    }
};

} // namespace postwarden::test
