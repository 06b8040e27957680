#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace postwarden {

// How often each token was seen in good mail and in spam, and how many messages of each kind
// were learned, in a SQLite file of its own beside the store (tokens.db). Learning a message
// and unlearning it again leaves every count as it was. The file is kept to a bounded number
// of tokens: past it, the rarest tokens, and of those the longest unseen, are dropped.
// Nothing here throws: a step the engine refuses returns false and error() says why.
//
// Look-ups are answered from memory where they can be: the counts of the tokens looked up
// lately (and the fact that a token was never learned) are kept, at most cacheLimit tokens,
// about 64 bytes and the token each; besides, a hash of each token the file holds (8 bytes a
// token, at most the token limit), so that a token never learned is not looked up. What this connection
// learns, imports or prunes empties them; what another connection to the file stores (learning from a folder,
// the learned messages' table) is seen by the file's data version at the next look-up, which empties them
// too. A look-up therefore always answers what the file holds.
class TokenCounts final {
  public:
    enum class Kind { Good, Spam };
    struct Count {
        qint64 good = 0;
        qint64 spam = 0;
        bool operator==(const Count&) const = default;
    };
    // Messages learned of each kind.
    using Totals = Count;

    static QString fileName() { return QStringLiteral("tokens.db"); }
    static constexpr qint64 defaultTokenLimit = 400000;
    // Tokens whose counts are kept in memory between look-ups, at most.
    static constexpr qsizetype cacheLimit = 65536;

    explicit TokenCounts(QString path, qint64 tokenLimit = defaultTokenLimit);
    ~TokenCounts();
    TokenCounts(const TokenCounts&) = delete;
    TokenCounts& operator=(const TokenCounts&) = delete;

    // Opens the file, making it and its tables when missing; true when it can be used.
    bool open();
    bool isOpen() const { return m_db != nullptr; }

    // Counts one message's tokens as `kind` (direction +1) or takes them back (direction -1),
    // in one transaction: all of it is stored or none. No count goes below zero. A learn that
    // takes the file past its limit prunes it.
    bool learn(const QSet<QByteArray>& tokens, Kind kind, int direction);
    Totals totals() const;
    // The counts of those of `tokens` that were ever learned; the others are left out.
    QHash<QByteArray, Count> lookup(const QSet<QByteArray>& tokens) const;
    // Tokens stored.
    qint64 size() const;
    // Tokens whose counts are held in memory now (at most cacheLimit).
    qsizetype cachedTokens() const { return m_recent.size() + m_older.size(); }
    // Nothing learned yet.
    bool isEmpty() const { return totals() == Totals{}; }
    // Drops the rarest, longest unseen tokens until at most `keep` remain.
    bool prune(qint64 keep);

    // The counts as one block of bytes, tokens seen in fewer than `fewestMessages` messages
    // left out: how a base model is shipped.
    QByteArray exportModel(qint64 fewestMessages = 1) const;
    // Adds the counts of such a block, in one transaction; false, with nothing added, when the
    // block is not one.
    bool importModel(const QByteArray& model);

    QString error() const { return m_error; }

  private:
    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    bool fail() const;
    bool exec(const char* sql) const;
    Statement prepare(const char* sql) const;
    // Adds `delta` to a token's counts inside the open transaction.
    bool add(sqlite3_stmt* upsert, sqlite3_stmt* remove, const QByteArray& token, qint64 good, qint64 spam);
    bool addTotals(qint64 good, qint64 spam);
    // Empties the counts held in memory when another connection changed the file since they
    // were read; false when the file cannot be asked.
    bool checkDataVersion() const;
    void forgetCached() const;
    void keepCached(const QByteArray& token, Count count) const;
    bool readPresent() const;
    static quint64 tokenHash(QByteArrayView token);

    QString m_path;
    qint64 m_limit;
    sqlite3* m_db = nullptr;
    mutable Statement m_select;
    mutable Statement m_selectTotals;
    mutable Statement m_dataVersion;
    // Counts read from the file: the newer half of the cache, and the older one, which is
    // dropped when the newer one is full. Never-learned tokens are kept as zero counts.
    mutable QHash<QByteArray, Count> m_recent;
    mutable QHash<QByteArray, Count> m_older;
    mutable std::optional<Totals> m_totals;
    // A hash of every token in the file (and of tokens since unlearned or pruned, until it is
    // read again): a token whose hash is missing was never learned and needs no look-up. At
    // most the file's token limit, 8 bytes a token and the set's own share.
    mutable QSet<quint64> m_present;
    mutable bool m_presentRead = false;
    mutable qint64 m_seenVersion = -1;
    mutable QString m_error;
};

} // namespace postwarden
