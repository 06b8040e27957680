#pragma once

#include "store/CreateDB.h"

#include <QString>
#include <functional>

namespace postwarden {

class ProgramDirectory;
class Setup;

// Files spool files as message records of the store, and purges the records marked deleted.
class MailFiling final {
  public:
    using MessageTable = postwarden::MessageTable;

    // The steps of filing at which the store can fail; tests make each of them fail in turn.
    enum class FilingStep { OpenDatabase, StoreRecord, MoveFile, RemoveRecord };

    MailFiling(CreateDB& store, const ProgramDirectory& dir, Setup& setup);

    // Files a spool file as a record of `target` and moves the file from the spool folder into
    // the program directory under the same name (or a free one beside it). On success
    // `spoolPath` becomes the stored file's path, which the record's URI names, and ValidEmail
    // and RejectedEmail count one message of `size` bytes. On failure the file stays in the
    // spool folder, so that the next start files it again, and the log says why.
    bool fileMessage(MessageTable target, const QString& fromAddress, const QString& fromAlias,
                     const QString& topic, const QString& timeDate, const QString& size, QString& spoolPath);
    // The path a spool file is stored under: the spool step removed, renamed when a file is
    // already there. Empty for a path that is not a file of the spool folder.
    QString storedPathFor(const QString& spoolPath) const;
    // Moves a spool file to storedPathFor and returns that path; empty when it did not move.
    QString stripIncoming(const QString& spoolPath);
    // Removes the records marked deleted, with their files, and the records whose file is gone,
    // from ValidEmail, RejectedEmail and PendingEmail. Never stops on a bad row. Deletes files
    // only inside the program directory.
    void purgeDeleted();

    // Lets tests fail filing at a chosen step: a probe that answers false makes that step fail.
    void setFilingProbe(std::function<bool(FilingStep)> probe) { m_probe = std::move(probe); }

  private:
    bool probe(FilingStep step) const { return !m_probe || m_probe(step); }
    bool isOwnMessageFile(const QString& uri) const;
    void purgeTable(MessageTable table);

    CreateDB& m_store;
    const ProgramDirectory& m_dir;
    Setup& m_setup;
    std::function<bool(FilingStep)> m_probe;
};

} // namespace postwarden
