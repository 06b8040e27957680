#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

class DesktopOpener;
class MessageBoxes;

// Help lives on the maker's web site: each topic key has its own page, opened in the browser
// after the user agrees.
class OnlineHelp final {
  public:
    OnlineHelp(MessageBoxes& boxes, DesktopOpener& opener, QString baseAddress = defaultBaseAddress());

    static QString defaultBaseAddress();
    static bool isTopic(const QString& key);
    QString pageAddress(const QString& key) const;

    // Asks "Access online HELP through your browser?" and opens the page unless the answer is No.
    QCoro::Task<> showOnlineHelp(QString key);

  private:
    MessageBoxes& m_boxes;
    DesktopOpener& m_opener;
    QString m_base;
};

} // namespace postwarden
