#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// "Start Postwarden when I log in": a desktop entry in the user's XDG autostart folder, which
// the session starts at log-in. The entry is all the state there is; config.dat knows nothing
// of it.
class AutostartEntry final {
  public:
    // The folder is a seam for tests; the default is $XDG_CONFIG_HOME/autostart, or
    // ~/.config/autostart when that is unset or not an absolute path.
    explicit AutostartEntry(QString folder = defaultFolder());

    static QString defaultFolder();
    static QString fileName() { return QStringLiteral("postwarden.desktop"); }
    QString path() const;

    bool isEnabled() const;
    // Writes the entry that starts `executable`; false when it could not be written.
    bool enable(const QString& executable) const;
    // Removes the entry; true when none is left.
    bool disable() const;

    // The entry's content, with the program's path quoted for the Exec key.
    static QByteArray content(const QString& executable);
    // A path as one argument of an Exec key: in double quotes with `"`, `` ` ``, `$` and `\`
    // escaped, then escaped once more as a desktop entry string, with `%` doubled.
    static QString execArgument(const QString& path);

  private:
    QString m_folder;
};

} // namespace postwarden
