#pragma once

#include "store/CountsByHash.h"
#include "store/TokenSet.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace postwarden {

// How often each token was seen in good mail and in spam, and how many messages of each kind
// were learned, in a SQLite file of its own beside the store (tokens.db). Learning a message
// and unlearning it again leaves every count as it was. The file is kept to a bounded number
// of tokens: past it, the rarest tokens, and of those the longest unseen, are dropped.
// Nothing here throws: a step the engine refuses returns false and error() says why.
//
// Look-ups are answered from memory: a table from each token's 64-bit hash to its two counts
// (CountsByHash: 16 bytes a slot, 24 to 36 bytes a token), with the totals beside it, holding
// the file as of one data version. It is read from the file at the first look-up (at once when
// the file holds no tokens yet), and holds as many tokens as the file: at most the token limit,
// or what an imported model brings beyond it. What this connection learns, unlearns, imports
// or prunes is applied to it as the file reports each token's new counts. What another
// connection stores shows as a new data version of the file. If the totals table's rows are
// as the table knows them (each change to the tokens counts itself there, and a learn moves
// the totals), the change was elsewhere in the file, in the learned messages' table, and the
// table still holds the file. Otherwise (learning from a folder on its own thread, --learn-good
// from another process) the table has fallen behind: each look-up then reads its tokens from
// the file, until those reads have cost about as much as reading the table again would
// (rowsPerTokenRead); then it is read again. A writer that keeps committing thus costs about
// as much again in readings of the table as the reads from the file it forces, never a whole
// table a message, and a look-up always answers what the file holds.
//
// A 64-bit hash that two tokens of the file share is seen when the table is read or a token
// is learned, and that hash is then looked up in the file. A token the file never held whose
// hash is that of a token it holds would be answered with that token's counts: with 400,000
// tokens held and up to 3000 looked up for a message, that happens to about one message in
// fifteen billion, and then moves one of the up to 150 probabilities its score combines. That
// is far below anything the score can tell, so the table keeps no token text.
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
    // The counts of a set's tokens, in the set's order (zero for a token never learned), and
    // the totals, all of one state of the file.
    struct Found {
        std::vector<Count> counts;
        Totals totals;
    };

    static QString fileName() { return QStringLiteral("tokens.db"); }
    static constexpr qint64 defaultTokenLimit = 400000;
    // Reading one token's counts from the file costs about as much as reading this many rows
    // when the whole table is read (3 with 28,000 rows, 6 with 400,000).
    static constexpr qint64 rowsPerTokenRead = 4;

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
    bool learn(const TokenSet& tokens, Kind kind, int direction);
    Totals totals() const;
    // The counts of `tokens` and the totals. On a failure the counts the file could not give
    // are zero and error() says why.
    Found lookup(const TokenSet& tokens) const;
    // Tokens stored.
    qint64 size() const;
    // Nothing learned yet.
    bool isEmpty() const { return totals() == Totals{}; }
    // Drops the rarest, longest unseen tokens until at most `keep` remain.
    bool prune(qint64 keep);

    // The tokens held in memory for look-ups and the bytes their table takes.
    qsizetype heldTokens() const { return m_table.size(); }
    qsizetype heldBytes() const { return m_table.bytes(); }
    // How often the table was read whole from the file.
    int tableReads() const { return m_tableReads; }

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
    // One token's counts as a write left them in the file, to be applied to the table once
    // the write is committed.
    struct Written {
        quint64 hash;
        Count delta;
        // The token's counts in the file after the write; none when it had no row to change.
        std::optional<Count> after;
    };
    // The rows of the totals table: the totals, the number of learns so far (a learned token's
    // stamp) and the number of changes to the tokens, which every change here adds one to.
    struct Marks {
        Totals totals;
        qint64 learns = 0;
        qint64 changes = 0;
        bool operator==(const Marks&) const = default;
        void take(const char* name, qint64 value);
    };
    // Where the table stands.
    enum class Table {
        Unread,  // holds nothing yet
        Current, // holds the file as of m_tableVersion
        Behind,  // another connection has changed the file since
    };

    bool fail() const;
    bool exec(const char* sql) const;
    Statement prepare(const char* sql) const;
    bool readDataVersion(qint64& version) const;
    // Inside a transaction: whether the table holds the file at data version `version`.
    bool tableHolds(qint64 version) const;
    // Inside a write transaction: whether the table holds the file as it stands, so that what
    // the write changes can be applied to it.
    bool tableHoldsFile() const;
    // Adds `delta` to a token's counts inside the open transaction.
    bool add(sqlite3_stmt* upsert, sqlite3_stmt* remove, QByteArrayView token, Count delta,
             std::vector<Written>& written);
    bool addTotals(qint64 good, qint64 spam, std::optional<Marks>& after);
    void applyWritten(const std::vector<Written>& written, const std::optional<Marks>& marks);
    // Reads the whole table inside the open read transaction.
    bool readTable(qint64 version) const;
    // The counts of `tokens` from the table; false when one of them must be read from the file
    // and `orFile` does not allow it.
    bool countsFromTable(const TokenSet& tokens, Found& found, bool orFile) const;
    bool countsFromFile(const TokenSet& tokens, Found& found) const;
    bool readCount(QByteArrayView token, Count& count) const;
    bool readMarks(Marks& marks) const;

    QString m_path;
    qint64 m_limit;
    sqlite3* m_db = nullptr;
    mutable Statement m_select;
    mutable Statement m_selectMarks;
    mutable Statement m_dataVersion;
    mutable CountsByHash m_table;
    mutable Marks m_tableMarks;
    mutable Table m_tableState = Table::Unread;
    mutable qint64 m_tableVersion = -1;
    // Rows the table was last read with, and tokens read from the file since it fell behind.
    mutable qint64 m_tableRows = 0;
    mutable qint64 m_readsBehind = 0;
    mutable int m_tableReads = 0;
    mutable QString m_error;
};

} // namespace postwarden
