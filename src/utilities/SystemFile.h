#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// Plain system-call helpers for the files written after every message, where Qt's file classes
// cost several extra calls each time.
namespace SystemFile {

// Writes all of `content` to the open descriptor, going on after short writes and
// interruptions. False when the system refuses.
bool writeAll(int fd, const QByteArray& content);

// Whether anything has this name, a link that points nowhere included.
bool nameTaken(const QString& path);
// Whether the name is a regular file (links followed).
bool isRegularFile(const QString& path);
// Whether the file exists (links followed).
bool exists(const QString& path);
// The same for a path already in the system's encoding (QFile::encodeName), as a caller that
// asks about one file again and again keeps it.
bool exists(const QByteArray& systemPath);
// Renames a file, never replacing one that has the new name already.
bool moveWithoutReplacing(const QString& from, const QString& to);

} // namespace SystemFile

} // namespace postwarden
