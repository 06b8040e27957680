#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace postwarden::test {

// A small file system of its own (tmpfs, mounted by the test, which runs as root), that the
// test fills to the last byte and empties again: what a full disk does to every write.
class FullDisk final {
  public:
    explicit FullDisk(qint64 bytes = 1024 * 1024);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Writes a filler file until the file system refuses, then gives `room` bytes of it back;
    // true when it was full.
    bool fill(qint64 room = 0);
    // Removes the filler.
    void makeRoom();

    // Every file under the folder (a link as the file it points to), with its bytes, by name
    // relative to the folder; names matching `skip` are left out.
    static QMap<QString, QByteArray> snapshot(const QString& folder, const QStringList& skip = {});

  private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace postwarden::test
