#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace postwarden {

// How the program reads text files: a line ends at CR or at CR LF (a lone LF stays inside
// the line), and a byte 26 (Ctrl-Z) ends the readable text.
class TextLines final {
  public:
    static QList<QByteArray> split(const QByteArray& content);
    // The same lines as views into `content`, which must outlive them; nothing is copied.
    static QList<QByteArrayView> splitViews(const QByteArray& content);
    // The readable part: everything before the first byte 26.
    static QByteArray readable(const QByteArray& content);
};

} // namespace postwarden
