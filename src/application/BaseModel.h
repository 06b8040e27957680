#pragma once

#include <QByteArray>

namespace postwarden {

class LogFile;
class TokenCounts;

// The model the learned stage starts with, counted from a corpus of real mail when the program
// was built and built into it.
class BaseModel final {
  public:
    static QByteArray shipped();
    // Opens the user's counts and, when nothing was learned yet, fills them from the shipped
    // model. A failure is logged; the chain then runs without the learned stage.
    static bool openCounts(TokenCounts& counts, LogFile& log);
};

} // namespace postwarden
