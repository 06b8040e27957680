#pragma once

#include <QByteArray>

namespace postwarden {

// The one codec entry point the mail filter uses.
class modBase64 final {
  public:
    // Decodes one line of a base64 body. Never fails: odd bytes count as value 0 and an
    // incomplete trailing group is dropped.
    static QByteArray decodeBase64Line(const QByteArray& text);
};

} // namespace postwarden
