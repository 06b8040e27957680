#pragma once

#include <QStringList>

namespace postwarden {

class LogFile;
class ProgramDirectory;

// The word lists the program ships with are built into it, so that every copy filters with them
// wherever its program directory is, an installed one included. A list is written only where it
// is missing: a list the user has edited, or emptied, is never overwritten.
class DefaultWordLists final {
  public:
    static const QStringList& fileNames();
    // Writes each missing list into the program directory and logs it; returns the names written.
    static QStringList writeMissing(const ProgramDirectory& dir, LogFile& log);
};

} // namespace postwarden
