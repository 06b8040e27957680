#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace postwarden {

class Clock;
class LogFile;

// The few header values of the message being worked on. The program keeps one current record,
// overwritten by every readHeaders. Header values are mail bytes shown one byte to one character
// (Latin-1), so they go back to the same bytes unchanged.
struct MessageHeaders final {
    QString FromAddress;
    QString FromAlias;
    QString ReplyTo;
    QString ReturnPath;
    QString Topic;
    QString TimeDate;
    // Byte length of the file, as decimal text.
    QString Size;
    // Every line read, joined with nothing between them.
    QByteArray headerText;

    static inline const QString blankAddress = QStringLiteral("[BLANK ADDRESS]");
    static inline const QString blankTopic = QStringLiteral("[BLANK TOPIC]");

    // Fills every field from the message file at `path` and logs the sender and the subject.
    // A file that cannot be read reads as an empty one; the answer is then false.
    bool readHeaders(const QString& path, const Clock& clock, LogFile& log);
    // The same on the content of a file already read.
    void takeHeaders(const QByteArray& content, const Clock& clock, LogFile& log);

    // The scan itself, on the content of a file; `now` is the time stamp to use.
    void scan(const QByteArray& content, const QString& now);

  private:
    void takeAddress(QString& field, QByteArrayView rest);
};

} // namespace postwarden
