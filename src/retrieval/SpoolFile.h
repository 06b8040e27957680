#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace postwarden {

// One message on its way into the spool folder. The final name exists from the start as an
// empty file (start-up deletes empty spool files), while the bytes go to a ".part" file beside
// it. commit() syncs the bytes to disk and only then renames them over the empty file and syncs
// the folder, so a "*.txt" spool file that holds anything holds the whole message, even after a
// crash or a power cut. An abandoned download leaves only the empty file.
class SpoolFile final {
  public:
    explicit SpoolFile(QString path);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    static QString partSuffix() { return QStringLiteral(".part"); }

    bool create();
    bool append(const QByteArray& bytes);
    bool commit();
    void abandon();

    const QString& path() const { return m_path; }
    // Why the last step failed, for the log.
    const QString& errorText() const { return m_error; }

    // Flushes a folder's entries to disk.
    static bool syncFolder(const QString& folder);

  private:
    bool fail(const QString& what);

    QString m_path;
    QFile m_part;
    QString m_error;
};

} // namespace postwarden
