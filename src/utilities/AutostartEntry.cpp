#include "utilities/AutostartEntry.h"

#include "utilities/WholeFile.h"

#include <QDir>
#include <QFile>

namespace postwarden {

AutostartEntry::AutostartEntry(QString folder) : m_folder(std::move(folder)) {}

QString AutostartEntry::defaultFolder() {
    // XDG Base Directory: a relative $XDG_CONFIG_HOME is invalid and ignored.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = !configHome.isEmpty() && QDir::isAbsolutePath(configHome)
                             ? configHome
                             : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString AutostartEntry::path() const {
    return m_folder + QLatin1Char('/') + fileName();
}

bool AutostartEntry::isEnabled() const {
    return QFile::exists(path());
}

QString AutostartEntry::execArgument(const QString& path) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The Exec value is a string value too: its backslashes are escaped again. A field code
    // starts with %, so a literal one is doubled.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QByteArray AutostartEntry::content(const QString& executable) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Postwarden\n");
    text += QStringLiteral("Comment=Filters spam out of your POP3 mail\n");
    text += QStringLiteral("Exec=") + execArgument(executable) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool AutostartEntry::enable(const QString& executable) const {
    if (!QDir().mkpath(m_folder))
        return false;
    // A new entry replaces the old one whole, or the old one stays as it was.
    return WholeFile::write(path(), content(executable));
}

bool AutostartEntry::disable() const {
    return !QFile::exists(path()) || QFile::remove(path());
}

} // namespace postwarden
