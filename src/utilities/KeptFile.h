#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace postwarden {

// A file written after every message, kept open between writes. Before each use its name is
// looked up once: a file deleted, moved away or replaced since the last write is opened anew,
// so that nothing is ever written to a file nobody can see any more.
class KeptFile final {
  public:
    // `flags` as for open(2), O_CREAT among them when a missing file is to be made.
    KeptFile(int flags, mode_t mode);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The descriptor of the file now at `path`, and its size in `size`; -1 when it cannot be
    // opened. The descriptor stays the object's own.
    int open(const QString& path, qint64* size = nullptr);
    // The same with the path as the file system spells it (QFile::encodeName).
    int open(const QByteArray& name, qint64* size = nullptr);
    void close();

    // A record of one disk sector (512 bytes) or less, written over the file's content from
    // its start in a single write and the file cut to its length. A disk writes a sector
    // whole, and a process ends before or after a write, so the record never tears.
    static constexpr qsizetype sectorSize = 512;
    bool overwriteRecord(const QString& path, const QByteArray& record);

  private:
    int m_flags;
    mode_t m_mode;
    int m_fd = -1;
    QByteArray m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace postwarden
