#pragma once

#include "store/TokenCounts.h"

#include <QString>
#include <memory>
#include <optional>

struct sqlite3;

namespace postwarden {

// Which stored messages the learned counts hold, and as what, by the stored file's name: a
// decision the user reverses (a rejected message validated) is taken back before the message
// is learned the other way, and a message judged twice the same way is counted once. A table
// of its own in the token counts' file.
class LearnedMessages final {
  public:
    explicit LearnedMessages(QString path);
    ~LearnedMessages();
    LearnedMessages(const LearnedMessages&) = delete;
    LearnedMessages& operator=(const LearnedMessages&) = delete;

    // Opens the file, making the table when missing; true when it can be used.
    bool open();
    // What the message of this name was learned as; nothing when it was not.
    std::optional<TokenCounts::Kind> learnedAs(const QString& name) const;
    bool remember(const QString& name, TokenCounts::Kind kind);
    bool forget(const QString& name);
    QString error() const { return m_error; }

  private:
    bool fail() const;

    QString m_path;
    sqlite3* m_db = nullptr;
    mutable QString m_error;
};

} // namespace postwarden
