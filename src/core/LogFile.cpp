#include "core/LogFile.h"

#include "core/Version.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"

#include <QFile>
#include <QSaveFile>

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
    QFile file(path());
    if (file.exists() && file.size() >= cutThreshold && file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.readAll();
        file.close();
        const QByteArray kept = cutContent(content);
        if (kept.size() != content.size()) {
            QSaveFile rewrite(path());
            if (rewrite.open(QIODevice::WriteOnly)) {
                rewrite.write(kept);
                rewrite.commit();
            }
        }
    }
    QFile out(path());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    out.write(formatEntry(text));
}

} // namespace postwarden
