#pragma once

#include "filtering/MessageContext.h"
#include "store/SenderLists.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>

namespace postwarden {

class Clock;
class DnsblCheck;
class LogFile;
class ResearcherPanes;
class Setup;
class TokenCounts;
class WordFilter;

// The filter chain: it reads a message's headers and decides where the message goes: accepted,
// rejected (its subject tagged), pending, or deleted. "Choice #1" trusts the sender lists
// first; "Choice #2" runs every spam test first. It files nothing itself.
class Filter final {
  public:
    static constexpr qsizetype topicLimit = 253;

    struct Parts {
        Setup& setup;
        LogFile& log;
        const Clock& clock;
        SenderLists& lists;
        ResearcherPanes& panes;
        DnsblCheck& dnsbl;
        WordFilter& words;
        // What was learned from the user's decisions; without it the learned stage never runs.
        const TokenCounts* tokens = nullptr;
    };

    explicit Filter(Parts parts);

    // Reads the message's headers into it, runs the chain, and returns the verdict, which
    // `message.verdict` holds as well. The message must outlive the task.
    QCoro::Task<Verdict> filterMessage(MessageContext& message);
    void showStatus(const QString& text);

  private:
    QCoro::Task<Verdict> choice1(MessageContext& message);
    QCoro::Task<Verdict> choice2(MessageContext& message);
    bool checkWords(BodyCapture& body);
    // Whether the blocklists list the message, and whether its words reach their threshold.
    struct BlocklistsAndWords {
        bool listed = false;
        bool wordy = false;
    };
    QCoro::Task<BlocklistsAndWords> blocklistsAndWords(MessageContext& message);

    // The learned stage, on mail the chain's own tests leave pending: Rejected at or above the
    // spam threshold, Valid below the ham threshold when the user accepts such mail, else
    // Pending. The score is kept on the message.
    Verdict learnedVerdict(MessageContext& message);

    static void tagTopic(MessageContext& message, const QString& tag);
    static QString entry(const MessageHeaders& h, const QString& text);
    static QString returnPathEntry(const MessageHeaders& h);
    static QString subjectEntry(const MessageHeaders& h);

    Parts m_parts;
    // Time since the chain last let the event loop run.
    QElapsedTimer m_sinceYield;
};

} // namespace postwarden
