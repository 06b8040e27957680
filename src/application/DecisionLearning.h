#pragma once

#include "store/TokenCounts.h"

#include <QObject>
#include <QString>
#include <functional>

namespace postwarden {

class LearnedMessages;
class LogFile;
class ProgramDirectory;
class SenderLists;
struct MessageContext;

// Teaches the learned counts from what the user decides, never from the learned stage's own
// verdicts:
// - a message validated in the database window is good mail, one deleted or blacklisted while
//   it waited is spam;
// - mail filed because its sender is trusted is good, because its sender is blocked is spam.
// Each stored message is counted once, as what it was judged last: a decision reversed is
// taken back from the counts before the message is learned the other way.
class DecisionLearning final : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        TokenCounts& counts;
        LearnedMessages& learned;
        SenderLists& lists;
        LogFile& log;
        // Stored messages live here; a record naming a file elsewhere teaches nothing.
        const ProgramDirectory& dir;
        // Opens the counts before they are first taught, when they may not be open yet.
        std::function<void()> openCounts = {};
    };
    // Only this much of a stored message is read to learn it: the tokens come from its
    // headers and the start of its body.
    static constexpr qint64 readLimit = 1024 * 1024;

    explicit DecisionLearning(Parts parts, QObject* parent = nullptr);

    // The user judged the stored message at `storedPath` good or spam. False when the counts
    // could not be changed (the log says why).
    bool learnStored(const QString& storedPath, TokenCounts::Kind kind);
    // The database window's judgement (DatabaseCommands::messageJudged).
    void messageJudged(const QString& storedPath, bool spam);
    // The filing queue is done with a message.
    void messageFiled(const MessageContext& message, bool filed);

  private:
    bool learn(const QString& name, const TokenSet& tokens, TokenCounts::Kind kind);
    void logFailure(const QString& what);

    Parts m_parts;
};

} // namespace postwarden
