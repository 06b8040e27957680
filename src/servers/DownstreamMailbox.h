#pragma once

#include <QList>
#include <QString>

namespace postwarden {

// The accepted mail as the local POP3 server sees it: the records of ValidEmail in the order
// they were added, and the two changes the server makes to them.
class DownstreamMailbox {
  public:
    struct Record {
        // Stable for the life of the record; message numbers map onto it.
        qint64 id = 0;
        // Size; 0 when empty.
        double size = 0;
        // Full path of the stored message file.
        QString uri;
    };

    virtual ~DownstreamMailbox() = default;

    virtual QList<Record> validEmail() = 0;
    // Sets Delete on the record. False when the record no longer exists.
    virtual bool markDeleted(qint64 id) = 0;
    // Removes marked records and their files, and records whose file is gone.
    virtual void purgeDeleted() = 0;
};

} // namespace postwarden
