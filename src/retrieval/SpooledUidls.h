#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace postwarden {

// The unique ids (UIDL, RFC 1939) of messages that are safely in the spool but that the server
// may still hold, because the session that deleted them never saw its QUIT answered. The next
// session deletes such a message without downloading it again, so an interrupted session leaves
// no duplicate. Kept in a small file of the program directory, one id a line, replaced whole
// and synced on every change.
class SpooledUidls final {
  public:
    explicit SpooledUidls(QString path);

    static QString fileName() { return QStringLiteral("spooled-uidl.dat"); }
    // A unique id as RFC 1939 allows it: 1 to 70 characters from 0x21 to 0x7E.
    static bool isValid(const QByteArray& uid);

    // Reads the file; a missing file is an empty list.
    void load();
    bool contains(const QByteArray& uid) const { return m_uids.contains(uid); }
    bool isEmpty() const { return m_uids.isEmpty(); }
    const QSet<QByteArray>& uids() const { return m_uids; }
    // Remembers one more id, on disk before it returns true.
    bool add(const QByteArray& uid);
    // Forgets the given ids; on disk before it returns true.
    bool forget(const QSet<QByteArray>& uids);
    const QString& errorText() const { return m_error; }

  private:
    bool save();

    QString m_path;
    QSet<QByteArray> m_uids;
    QString m_error;
};

} // namespace postwarden
