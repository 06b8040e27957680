#pragma once

#include "utilities/KeptFile.h"

#include <QString>
#include <fcntl.h>
#include <functional>

namespace postwarden {

class Clock;
class ProgramDirectory;

// The debug log, log.txt in the program directory. Always on; each entry is a header line
// with the version and the POP3 server, the caller's text (ending in CR LF), the date and
// time, and a line of nine hyphens. The oldest part is cut once the file reaches 28000
// characters.
class LogFile final {
  public:
    static constexpr qint64 cutThreshold = 28000;
    static constexpr qint64 cutSearchFrom = 5000; // character positions, counting from 1
    static constexpr qint64 cutSearchTo = 25000;

    LogFile(const ProgramDirectory& dir, const Clock& clock);

    // The header names the POP3 server of the settings loaded at that moment.
    void setServerNameSource(std::function<QString()> source) { m_serverName = std::move(source); }

    // Appends one entry. A log that cannot be written is skipped silently.
    void writeLog(const QString& text);

    QString path() const;

    // The header, text, date and separator of one entry, as written.
    QByteArray formatEntry(const QString& text) const;
    // What remains of an over-long log after the cut, or the content unchanged when no cut applies.
    static QByteArray cutContent(const QByteArray& content);

  private:
    void cutOversizedLog();

    const ProgramDirectory& m_dir;
    const Clock& m_clock;
    // log.txt's path, and the same as the file system spells it.
    QString m_path;
    QByteArray m_name;
    std::function<QString()> m_serverName;
    KeptFile m_file{O_WRONLY | O_APPEND | O_CREAT, 0644};
};

} // namespace postwarden
