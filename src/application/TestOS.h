#pragma once

#include <QString>
#include <QtGlobal>

namespace postwarden {

// Which operating systems the setup wizard accepts.
class TestOS final {
  public:
    // The fields of the Windows extended version information that decide the name.
    struct WindowsVersion {
        // False when the version query itself failed.
        bool queried = true;
        int platformId = 0;
        int major = 0;
        int minor = 0;
        QString csdText;
        int productType = 0;
        quint32 suiteMask = 0;
    };

    struct Detected {
        // What the "OS Version" box shows.
        QString name;
        bool accepted = false;
    };

    // The name of a Windows version and whether the program accepts it; a version it does not
    // know gets an empty name and is refused.
    static Detected detectWindowsVersion(const WindowsVersion& version);

    // This machine: a system the program was built for, named with its version. Accepted.
    static Detected detectSystem();
    // What the "IE Version" box shows here: the toolkit's version, which decides nothing.
    static QString shellVersion();
};

} // namespace postwarden
