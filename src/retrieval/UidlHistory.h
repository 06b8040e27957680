#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

struct sqlite3;

namespace postwarden {

// Every message the program has spooled, by server, user and unique id (UIDL, RFC 1939), with
// its size as the server listed it and when it was first seen. A message whose id and size
// match a record of the mailbox is never downloaded again, and only such a message may be
// deleted on the server without downloading it.
//
// Kept in a small SQLite database of its own beside the store. A batch of records is written
// in one transaction, one sync for the batch, together with the names of the spool files the
// batch is about to put in place. A crash between that sync and the renames leaves complete
// ".part" files that the history names: the next session puts them in place. A ".part" file it
// does not name was never recorded, and its message is still on the server.
class UidlHistory final {
  public:
    explicit UidlHistory(QString path);
    ~UidlHistory();
    UidlHistory(const UidlHistory&) = delete;
    UidlHistory& operator=(const UidlHistory&) = delete;

    static QString fileName() { return QStringLiteral("uidl-history.db"); }
    // A unique id as RFC 1939 allows it: 1 to 70 characters from 0x21 to 0x7E.
    static bool isValid(const QByteArray& uid);

    struct Record {
        qint64 size = 0;
        qint64 firstSeen = 0; // seconds since the epoch
    };
    struct Entry {
        QByteArray uid;
        qint64 size = 0;
        qint64 firstSeen = 0;
        QString spoolName; // the spool file's bare name
    };

    // Opens the database, creating it when missing; false, with errorText(), when it cannot.
    bool open();
    bool isOpen() const { return m_db != nullptr; }
    // The records of one mailbox, by unique id.
    QHash<QByteArray, Record> mailbox(const QString& server, const QString& user);
    // Records a batch, durable before it returns true. The spool names of earlier batches,
    // whose files are in place by now, are let go in the same transaction.
    bool add(const QString& server, const QString& user, const QList<Entry>& entries);
    // Forgets the ids of this mailbox that are not in `listed`.
    bool prune(const QString& server, const QString& user, const QSet<QByteArray>& listed);
    // Whether a recorded batch named this spool file: its ".part" file holds the whole message.
    bool namesSpoolFile(const QString& spoolName) const;

    const QString& errorText() const { return m_error; }

  private:
    bool exec(const char* sql);
    bool fail();

    QString m_path;
    sqlite3* m_db = nullptr;
    QString m_error;
};

} // namespace postwarden
