#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace postwarden {

// The durable steps that put a downloaded message on disk before it is deleted on the server:
// write, sync the file, rename it into place, sync the folder. The real disk does each with its
// system call; a test records the order in which a retrieval takes them. Every step returns
// false and leaves errno set when it fails.
class SpoolDisk {
  public:
    virtual ~SpoolDisk() = default;

    virtual bool write(QFile& file, const QByteArray& bytes);
    virtual bool syncFile(QFile& file);
    virtual bool rename(const QString& from, const QString& to);
    virtual bool syncFolder(const QString& folder);

    // The machine's disk.
    static SpoolDisk& system();
};

} // namespace postwarden
