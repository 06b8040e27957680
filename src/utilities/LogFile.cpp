#include "utilities/LogFile.h"

#include "utilities/SystemFile.h"
#include "utilities/Version.h"
#include "utilities/WholeFile.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"

#include <QFile>

namespace postwarden {

LogFile::LogFile(const ProgramDirectory& dir, const Clock& clock)
    : m_dir(dir), m_clock(clock), m_path(dir.file(QStringLiteral("log.txt"))),
      m_name(QFile::encodeName(m_path)) {}

QString LogFile::path() const {
    return m_path;
}

QByteArray LogFile::formatEntry(const QString& text) const {
    static const QString version = QStringLiteral("v.") + versionText() + QLatin1Char(' ');
    static const QString crlf = QStringLiteral("\r\n");
    static const QString separator = QStringLiteral("---------\r\n");
    const QString server = m_serverName ? m_serverName() : QString();
    const QString date = m_clock.generalDateTime();
    QString entry;
    entry.reserve(version.size() + server.size() + text.size() + date.size() + 2 * crlf.size() +
                  separator.size());
    entry += version;
    entry += server;
    entry += crlf;
    entry += text;
    entry += date;
    entry += crlf;
    entry += separator;
    return entry.toLatin1();
}

QByteArray LogFile::cutContent(const QByteArray& content) {
    if (content.size() < cutThreshold)
        return content;
    // The log is single-byte text, so characters and bytes are the same count.
    const qsizetype from = cutSearchFrom - 1;
    const qsizetype to = qMin<qsizetype>(cutSearchTo, content.size());
    for (qsizetype i = from; i < to; ++i) {
        if (content.at(i) == '\r')
            return content.mid(i + 2);
    }
    return content;
}

void LogFile::writeLog(const QString& text) {
    // Written after every message: the file stays open, and its name is checked once.
    qint64 size = 0;
    int fd = m_file.open(m_name, &size);
    if (fd < 0)
        return;
    if (size >= cutThreshold) {
        // The cut puts a new file in place, which the second open finds.
        cutOversizedLog();
        fd = m_file.open(m_name);
        if (fd < 0)
            return;
    }
    SystemFile::writeAll(fd, formatEntry(text));
}

void LogFile::cutOversizedLog() {
    const std::optional<QByteArray> content = WholeFile::read(path());
    if (!content)
        return;
    const QByteArray kept = cutContent(*content);
    if (kept.size() != content->size())
        WholeFile::write(path(), kept, WholeFile::Access::Normal, WholeFile::Durability::Unsynced);
}

} // namespace postwarden
