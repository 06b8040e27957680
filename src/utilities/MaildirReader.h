#pragma once

#include <QByteArray>
#include <QString>
#include <dirent.h>

namespace postwarden {

// Reads the messages of a Maildir one at a time: the files of its cur/ and new/ folders (tmp/
// holds mail still being delivered). Names are taken byte for byte from the folder and opened
// relative to it, never as paths: a name starting with '.', a link, a folder, a device or a
// pipe is passed over, so nothing outside the Maildir is ever read. A file over the cap is
// counted and not read.
class MaildirReader final {
  public:
    static constexpr qint64 defaultMaxMessageBytes = 16 * 1024 * 1024;

    explicit MaildirReader(const QString& path, qint64 maxMessageBytes = defaultMaxMessageBytes);
    ~MaildirReader();
    MaildirReader(const MaildirReader&) = delete;
    MaildirReader& operator=(const MaildirReader&) = delete;

    // The folder has a cur/ or a new/ folder of its own.
    static bool isMaildir(const QString& path);
    // The entries of cur/ and new/ not starting with '.', counted without being kept: the total
    // that visited() goes up to.
    static qint64 countEntries(const QString& path);

    // The next message; false when both folders are done.
    bool next(QByteArray& message);
    // Messages over the cap so far.
    qint64 skipped() const { return m_skipped; }
    // Entries not starting with '.' looked at so far, messages or not.
    qint64 visited() const { return m_visited; }
    // A file could not be read, or a folder could not be listed; the others were read.
    bool failed() const { return m_failed; }

  private:
    // Opens the next of cur/ and new/; false when none is left.
    bool openNextFolder();
    void closeFolder();
    // Reads one entry of the open folder; nothing when it is to be passed over.
    bool readEntry(const char* name, QByteArray& message);

    QByteArray m_root;
    qint64 m_maxMessageBytes;
    int m_nextFolder = 0;
    DIR* m_folder = nullptr;
    qint64 m_skipped = 0;
    qint64 m_visited = 0;
    bool m_failed = false;
};

} // namespace postwarden
