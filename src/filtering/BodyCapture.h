#pragma once

#include "filtering/FilterNotice.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <vector>

namespace postwarden {

class TextLineReader;

// The body of one message, as the content tests see it: `bodyText` for the word scoring,
// `bodyJoined` for the detectors, both cut at 28000 characters, and a base64 text body decoded
// into them. The spool file itself is never changed. The file is read in bounded pieces, and
// reading stops as soon as the texts are full, so a message of any size costs the same memory.
class BodyCapture final {
  public:
    static constexpr qsizetype limit = 28000;
    // The header text keeps this much; the researcher's input pane shows less.
    static constexpr qsizetype headerTextLimit = 64 * 1024;

    QByteArray headerText; // the header lines, each followed by CR LF, the empty line included
    QByteArray bodyText;   // each body line preceded by CR LF
    QByteArray bodyJoined; // the body lines with nothing between them
    bool isAllBase64 = false;

    // Fills the items above from a spool file. Returns false, after telling `notify` of a
    // header error, when the file holds nothing after its header.
    bool captureBody(const QString& spoolPath, const FilterNotices& notify);
    // The same on content already read.
    bool captureContent(const QByteArray& content);
    // The same on a file's lines.
    bool capture(TextLineReader& lines);

    // The detectors on bodyJoined, which is put in lower case, and searched, once for both.
    bool hasScript() const { return !scriptPatternIn(lowered()).isEmpty(); }
    bool hasOffsiteContent() const { return !offsitePatternIn(lowered()).isEmpty(); }
    static bool hasScript(const QByteArray& joined) { return !scriptPatternIn(lower(joined)).isEmpty(); }
    static bool hasOffsiteContent(const QByteArray& joined) {
        return !offsitePatternIn(lower(joined)).isEmpty();
    }

    // The pattern that made a detector fire ("<script", "src=\"http"); empty when it does not.
    QByteArray scriptPattern() const { return scriptPatternIn(lowered()); }
    QByteArray offsitePattern() const { return offsitePatternIn(lowered()); }

    // ASCII letters to lower case, for searches that ignore letter case.
    static QByteArray asciiLower(const QByteArray& text);

  private:
    // A text in lower case, and where the words the detectors' patterns are made of stand in
    // it: "script", "<iframe", a double quote with "http", and "class=", found in one pass.
    struct Lowered {
        enum Word { Script, Iframe, QuotedHttp, Class, wordCount };
        QByteArray text;
        std::array<std::vector<int>, wordCount> at;
    };
    static Lowered lower(const QByteArray& joined);
    static QByteArray scriptPatternIn(const Lowered& lowered);
    static QByteArray offsitePatternIn(const Lowered& lowered);
    const Lowered& lowered() const;

    // bodyJoined so prepared, and the bodyJoined it was made from (a shared copy: a changed
    // bodyJoined no longer shares its bytes).
    mutable Lowered m_lowered;
    mutable QByteArray m_loweredFrom;
};

} // namespace postwarden
