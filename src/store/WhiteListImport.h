#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace postwarden {

// Adds many entries to the trusted-sender list at once, as an address book import does. It
// works on a connection of its own to the store's file, so that it can run on a worker thread
// while the program goes on with its own connection; all entries go in one transaction, or
// none. Each entry is added as SenderLists::addToWhiteList adds it.
class WhiteListImport final {
  public:
    struct Entry {
        QString address;
        QString memo;
    };
    struct Result {
        bool stored = false;
        qsizetype added = 0;
        QString error;
    };

    // How long a file another connection is writing is waited for.
    static constexpr int busyWaitMs = 30000;

    explicit WhiteListImport(QString databasePath);

    // `progress` is called now and then with the number of entries gone through, on the
    // calling thread.
    Result add(const QList<Entry>& entries, const std::function<void(qsizetype)>& progress = {}) const;

  private:
    QString m_databasePath;
};

} // namespace postwarden
