#pragma once

#include <QString>

namespace postwarden {

class Clock;
class CreateDB;
class LogFile;
struct MessageHeaders;

// Reads the headers of a stored message file into `headers` (the process-wide current headers)
// and trusts its sender, with the sender's display name as the memo. False only when the store
// failed.
bool whiteListSender(CreateDB& store, MessageHeaders& headers, const QString& path, const Clock& clock,
                     LogFile& log);

} // namespace postwarden
