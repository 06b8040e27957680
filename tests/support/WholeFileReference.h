#pragma once

#include "filtering/BodyCapture.h"
#include "filtering/MessageHeaders.h"

#include <QByteArray>
#include <QString>

namespace postwarden::test {

// The header scan and the body capture of a spool file read whole into memory, as the program
// did before it read in bounded pieces. Tests hold the bounded readers to these results.
class WholeFileReference final {
  public:
    struct Body {
        QByteArray headerText;
        QByteArray bodyText;
        QByteArray bodyJoined;
        bool isAllBase64 = false;
        bool complete = false; // the file holds something after its header
    };
    static MessageHeaders headers(const QByteArray& content, const QString& now);
    static Body body(const QByteArray& content);
};

} // namespace postwarden::test
