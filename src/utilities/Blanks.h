#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

// Blank means the space character only: tabs and other white space stay, as the program's
// header and list rules expect.
class Blanks final {
  public:
    static QString trim(const QString& text);
    static QByteArray trim(const QByteArray& text);
};

} // namespace postwarden
