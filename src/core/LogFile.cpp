#include "core/LogFile.h"

#include "core/SystemFile.h"
#include "core/Version.h"
#include "core/WholeFile.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace postwarden {

LogFile::LogFile(const ProgramDirectory& dir, const Clock& clock) : m_dir(dir), m_clock(clock) {}

QString LogFile::path() const {
    return m_dir.file(QStringLiteral("log.txt"));
}

QByteArray LogFile::formatEntry(const QString& text) const {
    const QString server = m_serverName ? m_serverName() : QString();
    QString entry = QStringLiteral("v.") + versionText() + QLatin1Char(' ') + server + QStringLiteral("\r\n");
    entry += text;
    entry += m_clock.generalDateTime() + QStringLiteral("\r\n");
    entry += QStringLiteral("---------\r\n");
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
    // Written after every message: one open, a size read from it, one write.
    const QByteArray name = QFile::encodeName(path());
    int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size >= cutThreshold) {
        ::close(fd);
        cutOversizedLog();
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
    }
    SystemFile::writeAll(fd, formatEntry(text));
    ::close(fd);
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
