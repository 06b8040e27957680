#pragma once

#include "platform/DesktopOpener.h"

#include <QStringList>

namespace postwarden::test {

// Records what the program asked the desktop to open.
class RecordingOpener final : public DesktopOpener {
  public:
    QStringList opened;
    // A desktop with no program for the target: every open fails.
    bool fails = false;
    bool open(const QString& fileOrAddress) override {
        opened.append(fileOrAddress);
        return !fails;
    }
};

} // namespace postwarden::test
