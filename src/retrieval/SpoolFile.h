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
    bool commit();
    // Removes the bytes and the empty file of a download that did not come to its end.
    void abandon();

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
};

} // namespace postwarden
