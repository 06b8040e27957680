#pragma once

#include <QString>

namespace postwarden {

// The folder that holds every file of the program: settings, statistics, zone list, log,
// word lists, the spool folder, the store and the message files.
// It is the executable's own folder; an installed copy whose folder cannot be written
// uses the user's data folder for Postwarden instead.
class ProgramDirectory final {
  public:
    explicit ProgramDirectory(QString path);

    // The executable's folder when it can be written, otherwise the user's data folder.
    static ProgramDirectory forExecutable();

    const QString& path() const { return m_path; }
    // A file of the program directory, by its bare name ("config.dat", "incoming/x.txt").
    QString file(const QString& name) const;
    QString spoolFolder() const { return file(QStringLiteral("incoming")); }

  private:
    QString m_path;
};

} // namespace postwarden
