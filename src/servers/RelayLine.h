#pragma once

#include <QByteArray>

namespace postwarden {

// What one command line of the mail client means to the relay.
class RelayLine final {
  public:
    enum class Kind { Other, Quit, MailFrom, RcptTo, Auth, Data, Bdat, StartTls };

    struct Result {
        Kind kind = Kind::Other;
        // For RcptTo: the recipient as written, blanks around it removed.
        QByteArray recipient;
        // For Bdat: the size of the chunk that follows the line (RFC 3030 2).
        qint64 chunkSize = 0;
    };

    // The line, with or without its line end.
    static Result inspect(const QByteArray& line);

    // What the monitor shows of a line: an AUTH line carries credentials and is masked.
    static QByteArray shownText(const QByteArray& line, Kind kind);
};

} // namespace postwarden
