#pragma once

#include "servers/DownstreamMailbox.h"

#include <QFile>
#include <QList>

namespace postwarden::test {

// Accepted mail held in memory, with the stored files on disk, for the local POP3 server.
class MemoryMailbox final : public DownstreamMailbox {
  public:
    struct Entry {
        Record record;
        bool deleted = false;
    };
    QList<Entry> entries;
    int purges = 0;

    void add(double size, const QString& uri) { entries.append({{nextId++, size, uri}, false}); }

    QList<Record> validEmail() override {
        QList<Record> records;
        for (const Entry& e : std::as_const(entries))
            records.append(e.record);
        return records;
    }
    bool markDeleted(qint64 id) override {
        for (Entry& e : entries) {
            if (e.record.id == id) {
                e.deleted = true;
                return true;
            }
        }
        return false;
    }
    void purgeDeleted() override {
        ++purges;
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            if (entries.at(i).deleted) {
                QFile::remove(entries.at(i).record.uri);
                entries.removeAt(i);
            } else if (!QFile::exists(entries.at(i).record.uri)) {
                entries.removeAt(i);
            }
        }
    }

  private:
    qint64 nextId = 1;
};

} // namespace postwarden::test
