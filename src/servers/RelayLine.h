#pragma once

#include <QByteArray>

namespace postwarden {

// What the relay makes of the start of a piece the mail client sent. Only the first line of
// each forwarded piece is looked at.
class RelayLine final {
  public:
    enum class Kind { Other, Quit, MailFrom, RcptTo, Auth };

    struct Result {
        Kind kind = Kind::Other;
        // For RcptTo: the recipient as written, blanks around it removed.
        QByteArray recipient;
    };

    static Result inspect(const QByteArray& piece);

    // What the monitor shows of a piece: an AUTH line carries credentials and is masked.
    static QByteArray shownText(const QByteArray& piece, Kind kind);
};

} // namespace postwarden
