#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace postwarden {

class SpoolDisk;

// One message on its way into the spool folder. The final name exists from the start as an
// empty file, so no other download takes it, while the bytes go to a ".part" file beside it as
// they arrive. commit() syncs the bytes to disk and only then renames them over the empty file
// and syncs the folder, so a "*.txt" spool file that holds anything holds the whole message,
// even after a crash or a power cut. A download that is abandoned, or never committed, leaves
// nothing behind.
class SpoolFile final {
  public:
    explicit SpoolFile(QString path, SpoolDisk& disk);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    static QString partSuffix() { return QStringLiteral(".part"); }

    bool create();
    bool append(const QByteArray& bytes);
    // syncPart(), publish(), then the folder synced.
    bool commit();
    // Syncs the bytes of the ".part" file and closes it; the message is complete on disk, under
    // its ".part" name.
    bool syncPart();
    // Renames the synced ".part" file over the empty file at the final name. The rename is
    // durable once the folder is synced.
    bool publish();
    // Removes the bytes and the empty file of a download that did not come to its end.
    void abandon();
    // Leaves the files as they are, for the next session to put in place.
    void release() {
        m_placeholder = false;
        m_synced = false;
        m_released = true;
    }

    const QString& path() const { return m_path; }
    // Why the last step failed, for the log.
    const QString& errorText() const { return m_error; }

  private:
    bool fail(const QString& what);
    bool failWithErrno();

    QString m_path;
    SpoolDisk& m_disk;
    QFile m_part;
    QString m_error;
    bool m_placeholder = false; // the empty file at the final name is ours to remove
    bool m_synced = false;      // the ".part" file is complete and synced
    bool m_released = false;    // the files are no longer this object's to remove
};

} // namespace postwarden
