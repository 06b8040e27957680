#pragma once

#include <QStringList>
#include <optional>

class QTextStream;

namespace postwarden {

class ProgramDirectory;

// The commands for people without a desktop, run before any window or setting is made:
//   --learn-good PATH   learn every message of an mbox file or a Maildir as good mail
//   --learn-spam PATH   the same as spam
//   --classify FILE     print what the learned counts make of one message, and its score
// They use the learned counts of the program directory and nothing else of it.
class CommandLine final {
  public:
    // The arguments name one of the commands above.
    static bool isCommand(const QStringList& arguments);
    // Runs the command the arguments name; the exit code. Text goes to `out`, faults to `err`.
    static int run(const QStringList& arguments, const ProgramDirectory& dir, QTextStream& out,
                   QTextStream& err);
};

} // namespace postwarden
