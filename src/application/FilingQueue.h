#pragma once

#include "filtering/MessageContext.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace postwarden {

class DnsblCheck;
class Filter;
class MailFiling;
class MessageBoxes;
class OnceNotices;
class ProgramDirectory;
class ResearcherPanes;
class Setup;

// The one road from the spool folder to the store. Spool files come from a retrieval, from an
// earlier run (at start-up), or back from a filing that failed; each becomes a MessageContext,
// goes through the chain, and is filed under its verdict or deleted, one at a time and in
// order.
class FilingQueue final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        const ProgramDirectory& dir;
        Filter& chain;
        MailFiling& filing;
        // Its counters are saved once per queue rather than once per message.
        Setup& setup;
        DnsblCheck& dnsbl;
        ResearcherPanes& panes;
        // Told when a message cannot be filed, once for each cause until a filing succeeds.
        MessageBoxes& boxes;
        // Where that is told, with the spool's, the store's and the settings' failures of the
        // same cause; one of the queue's own when none is given.
        OnceNotices* notices = nullptr;
    };

    static QString filingFailedText(const QString& cause);

    explicit FilingQueue(Parts parts, QObject* parent = nullptr);
    ~FilingQueue() override;

    // A retrieval's spool files in download order, then every other spool file still waiting
    // (a filing that failed is tried again), then "Finished with email queue." in the status
    // pane. `peerAddress` is the POP3 server's address as the retrieval's connection saw it.
    QCoro::Task<> fileRetrieved(QStringList spooled, QString peerAddress);
    // Start-up: every spool file an earlier run left, in name order.
    QCoro::Task<> fileLeftovers();
    // These spool files and no others, in order.
    QCoro::Task<> fileAll(QStringList paths);
    // Spool files wait that no queue has taken yet.
    bool hasWaiting() const;
    // The program is ending: the queue stops after the message it is filing, and no other
    // starts. What is left waits in the spool folder for the next start.
    void stop() { m_stopped = true; }

  Q_SIGNALS:
    // One message went through the chain. `filed` is false when the store could not take it:
    // the file then stays in the spool folder for the next queue.
    void messageDone(const postwarden::MessageContext& message, bool filed);

  private:
    QStringList waitingFiles() const;
    // Runs every path through the chain; later arrivals are added by the loop itself.
    QCoro::Task<> run(QStringList paths, bool withWaiting);
    QCoro::Task<> fileOne(QString path);
    bool file(MessageContext& message);

    Parts m_parts;
    bool m_running = false;
    bool m_stopped = false;
    std::unique_ptr<OnceNotices> m_ownNotices;
    OnceNotices& m_notices;
};

} // namespace postwarden
