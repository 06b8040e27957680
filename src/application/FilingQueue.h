#pragma once

#include "filtering/MessageContext.h"
#include "store/MailFiling.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

namespace postwarden {

class DnsblCheck;
class Filter;
class MessageBoxes;
class OnceNotices;
class ProgramDirectory;
class ResearcherPanes;
class Setup;

// The one road from the spool folder to the store. Spool files come from a retrieval, from an
// earlier run (at start-up), or back from a filing that failed; each becomes a MessageContext,
// goes through the chain, and is filed under its verdict or deleted, in order. The chain
// judges one message at a time; the judged messages are filed a few at a time, in one commit
// of the store, within a few milliseconds of being judged.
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
    // Judged messages are filed together: at most this many, and at the latest this long after
    // the first of them was judged.
    static constexpr std::size_t groupLimit = 32;
    static constexpr std::chrono::milliseconds groupWait{20};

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
    // The program is ending: the messages judged so far are filed, the queue stops after the
    // message it is judging, and no other starts. What is left waits in the spool folder for the
    // next start.
    void stop();

  Q_SIGNALS:
    // One message went through the chain. `filed` is false when the store could not take it:
    // the file then stays in the spool folder for the next queue.
    void messageDone(const postwarden::MessageContext& message, bool filed);

  private:
    QStringList waitingFiles() const;
    // Runs every path through the chain; later arrivals are added by the loop itself.
    QCoro::Task<> run(QStringList paths, bool withWaiting);
    // Files the judged messages in their order, then tells of each.
    void fileJudged();
    void tellFilingFailed(const MailFiling::Filing& filing);

    Parts m_parts;
    // Judged, in order, and not filed yet; filed when groupLimit are waiting, when the timer
    // ends (groupWait after the first of them was judged), and when the queue ends.
    std::vector<MessageContext> m_judged;
    QTimer m_groupTimer;
    bool m_running = false;
    bool m_stopped = false;
    std::unique_ptr<OnceNotices> m_ownNotices;
    OnceNotices& m_notices;
};

} // namespace postwarden
