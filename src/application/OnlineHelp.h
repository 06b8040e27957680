#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace postwarden {

class DesktopOpener;
class MessageBoxes;
class ProgramDirectory;

// Help is a web page per topic key, opened in the browser after the user agrees: on the help
// site the build names, or, when the build names none, the pages installed with the program.
class OnlineHelp final {
  public:
    OnlineHelp(MessageBoxes& boxes, DesktopOpener& opener, QString baseAddress = defaultBaseAddress(),
               QString localFolder = {});
    // Help for the running program: the installed pages are looked for beside the executable
    // (help/) and in the installed data folder (../share/postwarden/help).
    OnlineHelp(MessageBoxes& boxes, DesktopOpener& opener, const ProgramDirectory& dir);

    // The help site's scheme and host, chosen when the program is built; empty for none.
    static QString defaultBaseAddress();
    static QString installedFolder(const ProgramDirectory& dir);
    static QStringList topics();
    static bool isTopic(const QString& key);
    QString pageAddress(const QString& key) const;

    // Asks "Access online HELP through your browser?" and opens the page unless the answer is No.
    QCoro::Task<> showOnlineHelp(QString key);

  private:
    MessageBoxes& m_boxes;
    DesktopOpener& m_opener;
    QString m_base;
    QString m_local;
};

} // namespace postwarden
