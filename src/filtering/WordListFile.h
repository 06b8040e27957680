#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace postwarden {

// Reads near.txt and single.txt. A line ends at CR LF, at LF alone (as Linux editors save) or
// at CR alone; a byte 26 (Ctrl-Z) ends the readable text. A line holding "//" is a comment.
// Only the first maxEntries entries of a list are used and only its first maxBytes bytes are
// read, so that a huge file costs no more than a full list; the reader stops as soon as it
// has what it uses.
class WordListFile final {
  public:
    enum class Kind { Near, Single };
    static constexpr int maxEntries = 10001;
    static constexpr qsizetype maxBytes = 1024 * 1024;

    struct Pair {
        QByteArray first;
        QByteArray second;
        bool operator==(const Pair&) const = default;
    };
    struct Content {
        QList<Pair> pairs;         // near.txt
        QList<QByteArray> singles; // single.txt
        // Whether the list was cut: more entries than maxEntries, or more bytes than maxBytes.
        bool cutAtEntries = false;
        bool cutAtBytes = false;
        bool found = false;
        // The bytes read, to tell an unchanged file from an edited one.
        QByteArray raw;
    };

    // The file at path; a missing or unreadable file is an empty list.
    static Content read(const QString& path, Kind kind);
    // The same from bytes in memory.
    static Content parse(QByteArrayView content, Kind kind);

    // The log entry for a list that was cut, naming the file; empty when nothing was cut.
    static QString notice(const QString& fileName, const Content& content);

  private:
    // Adds the complete lines of text to content; returns the bytes used (up to the start of an
    // unfinished last line unless atEnd). Stops once the list is full.
    static qsizetype addLines(QByteArrayView text, bool atEnd, Kind kind, Content& content);
};

} // namespace postwarden
