#pragma once

#include <QByteArray>

namespace postwarden {

// Plain system-call helpers for the files written after every message, where Qt's file classes
// cost several extra calls each time.
namespace SystemFile {

// Writes all of `content` to the open descriptor, going on after short writes and
// interruptions. False when the system refuses.
bool writeAll(int fd, const QByteArray& content);

} // namespace SystemFile

} // namespace postwarden
