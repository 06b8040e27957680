#pragma once

#include <QByteArray>

namespace postwarden {

// Letters to lower case in place, sixteen bytes at a time where the processor allows: every
// message's body is lowered for the content detectors and folded for the word pairs.
class CaseFolding final {
  public:
    // A to Z only.
    static void lowerAscii(char* text, qsizetype length);
    // A to Z, and the Latin-1 capitals from 0xC0 to 0xDE except the multiplication sign 0xD7.
    static void foldLatin1(char* text, qsizetype length);

    static QByteArray lowerAscii(QByteArray text) {
        lowerAscii(text.data(), text.size());
        return text;
    }
    static QByteArray foldLatin1(QByteArray text) {
        foldLatin1(text.data(), text.size());
        return text;
    }
};

} // namespace postwarden
