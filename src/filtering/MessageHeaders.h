#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace postwarden {

class Clock;
class LogFile;
class TextLineReader;

// The few header values of one message. Each message on its way through the chain, and each
// window command, reads into a record of its own, so that a look-up that waits can never see
// another message's values. Header values are mail bytes shown one byte to one character
// (Latin-1), so they go back to the same bytes unchanged. The file is read in bounded pieces.
struct MessageHeaders final {
    QString FromAddress;
    QString FromAlias;
    QString ReplyTo;
    QString ReturnPath;
    QString Topic;
    QString TimeDate;
    // Byte length of the file, as decimal text.
    QString Size;
    // Every line read, joined with nothing between them, up to headerTextLimit bytes.
    QByteArray headerText;

    static constexpr qsizetype headerTextLimit = 1024 * 1024;
    // The part of a line that is looked at; the rest of a longer line is passed over.
    static constexpr qsizetype lineLimit = 64 * 1024;

    static inline const QString blankAddress = QStringLiteral("[BLANK ADDRESS]");
    static inline const QString blankTopic = QStringLiteral("[BLANK TOPIC]");

    // Fills every field from the message file at `path` and logs the sender and the subject.
    // A file that cannot be read reads as an empty one; the answer is then false.
    bool readHeaders(const QString& path, const Clock& clock, LogFile& log);
    // The same on the whole content of a file already read.
    void takeHeaders(const QByteArray& content, const Clock& clock, LogFile& log);

    // The scan itself, on the content of a file; `now` is the time stamp to use.
    void scan(const QByteArray& content, const QString& now);
    // The same on a file's lines; `size` is the file's length.
    void scan(TextLineReader& lines, qint64 size, const QString& now);

  private:
    void takeAddress(QString& field, QByteArrayView rest);
};

} // namespace postwarden
