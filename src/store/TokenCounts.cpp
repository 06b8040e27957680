#include "store/TokenCounts.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <sqlite3.h>
#include <utility>

namespace postwarden {

namespace {
// Marks a block of bytes as a model of this program's, and its layout.
constexpr quint32 modelMagic = 0x50574c31; // "PWL1"
// A model larger than this, unpacked, is no model of ours.
constexpr qsizetype largestModel = 256 * 1024 * 1024;
} // namespace

void TokenCounts::StatementDeleter::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

TokenCounts::TokenCounts(QString path, qint64 tokenLimit) : m_path(std::move(path)), m_limit(tokenLimit) {}

TokenCounts::~TokenCounts() {
    m_select.reset();
    m_selectMarks.reset();
    m_dataVersion.reset();
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool TokenCounts::fail() const {
    m_error =
        m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("The token counts are not open.");
    return false;
}

bool TokenCounts::exec(const char* sql) const {
    if (!m_db)
        return fail();
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    return true;
}

TokenCounts::Statement TokenCounts::prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail();
        sqlite3_finalize(statement);
        return {};
    }
    return Statement(statement);
}

bool TokenCounts::open() {
    if (m_db)
        return true;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        fail();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    // The counts are learned again from the next decisions if a power cut takes the last few:
    // a normal sync is enough.
    const bool ready =
        exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = NORMAL") &&
        exec("CREATE TABLE IF NOT EXISTS tokens (token BLOB PRIMARY KEY NOT NULL,"
             " good INTEGER NOT NULL CHECK (good >= 0), spam INTEGER NOT NULL CHECK (spam >= 0),"
             " seen INTEGER NOT NULL) WITHOUT ROWID") &&
        exec("CREATE INDEX IF NOT EXISTS tokens_rarest ON tokens (good + spam, seen)") &&
        exec("CREATE TABLE IF NOT EXISTS totals (name TEXT PRIMARY KEY NOT NULL,"
             " value INTEGER NOT NULL CHECK (value >= 0)) WITHOUT ROWID") &&
        exec("INSERT OR IGNORE INTO totals (name, value) VALUES ('good', 0), ('spam', 0), ('tick', 0),"
             " ('changes', 0)");
    if (!ready) {
        const QString why = m_error;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_error = why;
        return false;
    }
    m_select = prepare("SELECT good, spam FROM tokens WHERE token = ?1");
    m_selectMarks = prepare("SELECT name, value FROM totals");
    m_dataVersion = prepare("PRAGMA data_version");
    if (!m_select || !m_selectMarks || !m_dataVersion)
        return false;
    m_table.clear();
    m_tableState = Table::Unread;
    // A file without tokens is read now, for nothing: what is learned into it is then applied
    // to the table as it is stored, and no look-up has to read it.
    bool empty = false;
    if (const Statement any = prepare("SELECT EXISTS (SELECT 1 FROM tokens)"))
        empty = sqlite3_step(any.get()) == SQLITE_ROW && sqlite3_column_int(any.get(), 0) == 0;
    if (empty && exec("BEGIN")) {
        qint64 version = 0;
        if (readDataVersion(version))
            readTable(version);
        exec("COMMIT");
    }
    return true;
}

bool TokenCounts::readDataVersion(qint64& version) const {
    sqlite3_stmt* const statement = m_dataVersion.get();
    if (!statement)
        return fail();
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    if (read)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    return read || fail();
}

void TokenCounts::Marks::take(const char* name, qint64 value) {
    if (qstrcmp(name, "good") == 0)
        totals.good = value;
    else if (qstrcmp(name, "spam") == 0)
        totals.spam = value;
    else if (qstrcmp(name, "tick") == 0)
        learns = value;
    else if (qstrcmp(name, "changes") == 0)
        changes = value;
}

bool TokenCounts::readMarks(Marks& marks) const {
    sqlite3_stmt* const select = m_selectMarks.get();
    if (!select)
        return fail();
    marks = Marks{};
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW)
        marks.take(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                   sqlite3_column_int64(select, 1));
    sqlite3_reset(select);
    return step == SQLITE_DONE || fail();
}

bool TokenCounts::readTable(qint64 version) const {
    ++m_tableReads;
    m_table.clear();
    m_tableState = Table::Unread;
    const Statement all = prepare("SELECT token, good, spam FROM tokens");
    if (!all)
        return false;
    m_table.reserve(m_tableRows);
    qint64 rows = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(all.get())) == SQLITE_ROW) {
        const quint64 hash = TokenSet::hashOf(QByteArrayView(
            static_cast<const char*>(sqlite3_column_blob(all.get(), 0)), sqlite3_column_bytes(all.get(), 0)));
        // Two tokens of one hash: neither can be answered from the table.
        if (m_table.find(hash))
            m_table.setUnknown(hash);
        else
            m_table.set(hash, sqlite3_column_int64(all.get(), 1), sqlite3_column_int64(all.get(), 2));
        ++rows;
    }
    m_table.fit();
    m_tableRows = rows;
    m_readsBehind = 0;
    if (step != SQLITE_DONE || !readMarks(m_tableMarks)) {
        fail();
        m_table.clear();
        // Tried again once as many tokens were read from the file as a reading costs.
        m_tableState = Table::Behind;
        return false;
    }
    m_tableState = Table::Current;
    m_tableVersion = version;
    return true;
}

bool TokenCounts::tableHolds(qint64 version) const {
    if (m_tableState != Table::Current)
        return false;
    if (version == m_tableVersion)
        return true;
    // Something else in the file may have changed (the learned messages' table): unless the
    // marks of the tokens moved, the table holds this version too.
    Marks marks;
    if (readMarks(marks) && marks == m_tableMarks) {
        m_tableVersion = version;
        return true;
    }
    m_tableState = Table::Behind;
    m_readsBehind = 0;
    return false;
}

bool TokenCounts::tableHoldsFile() const {
    qint64 version = 0;
    return readDataVersion(version) && tableHolds(version);
}

TokenCounts::Totals TokenCounts::totals() const {
    if (m_tableState == Table::Current) {
        qint64 version = 0;
        if (!readDataVersion(version))
            return Totals{};
        if (version == m_tableVersion)
            return m_tableMarks.totals;
    }
    Marks marks;
    readMarks(marks);
    return marks.totals;
}

qint64 TokenCounts::size() const {
    const Statement count = prepare("SELECT COUNT(*) FROM tokens");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) {
        fail();
        return 0;
    }
    return sqlite3_column_int64(count.get(), 0);
}

bool TokenCounts::readCount(QByteArrayView token, Count& count) const {
    sqlite3_stmt* const select = m_select.get();
    sqlite3_bind_blob(select, 1, token.data(), int(token.size()), SQLITE_STATIC);
    const int step = sqlite3_step(select);
    if (step == SQLITE_ROW)
        count = Count{sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1)};
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

bool TokenCounts::countsFromTable(const TokenSet& tokens, Found& found, bool orFile) const {
    bool readAll = true;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const std::optional<CountsByHash::Counts> held = m_table.find(tokens.hashAt(i));
        Count& count = found.counts[std::size_t(i)];
        if (!held) {
            count = Count{};
        } else if (!held->unknown) {
            count = Count{held->good, held->spam};
        } else {
            if (!orFile)
                return false;
            count = Count{};
            readAll = readCount(tokens.at(i), count) && readAll;
        }
    }
    found.totals = m_tableMarks.totals;
    return readAll || fail();
}

bool TokenCounts::countsFromFile(const TokenSet& tokens, Found& found) const {
    bool readAll = true;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        readAll = readCount(tokens.at(i), found.counts[std::size_t(i)]) && readAll;
    m_readsBehind += tokens.size();
    // A token the engine could not read is answered as never learned.
    Marks marks;
    const bool readTotals = readMarks(marks);
    found.totals = marks.totals;
    return (readTotals && readAll) || fail();
}

TokenCounts::Found TokenCounts::lookup(const TokenSet& tokens) const {
    Found out;
    out.counts.resize(std::size_t(tokens.size()));
    if (!m_select) {
        fail();
        return out;
    }
    // While the table holds the file, one statement asks whether it still does, and the
    // table answers.
    if (m_tableState == Table::Current) {
        qint64 version = 0;
        if (!readDataVersion(version))
            return out;
        if (version == m_tableVersion && countsFromTable(tokens, out, false))
            return out;
    }
    // Otherwise one read transaction for all of it, so that the data version and what is read
    // from the file are of the same state.
    const bool together = sqlite3_get_autocommit(m_db) && exec("BEGIN");
    qint64 version = 0;
    if (readDataVersion(version)) {
        tableHolds(version);
        if (m_tableState == Table::Unread ||
            (m_tableState == Table::Behind && m_readsBehind * rowsPerTokenRead >= m_tableRows))
            readTable(version);
        if (m_tableState == Table::Current)
            countsFromTable(tokens, out, true);
        else
            countsFromFile(tokens, out);
    }
    if (together)
        exec("COMMIT");
    return out;
}

bool TokenCounts::add(sqlite3_stmt* upsert, sqlite3_stmt* remove, QByteArrayView token, Count delta,
                      std::vector<Written>& written) {
    sqlite3_bind_blob(upsert, 1, token.data(), int(token.size()), SQLITE_STATIC);
    sqlite3_bind_int64(upsert, 2, delta.good);
    sqlite3_bind_int64(upsert, 3, delta.spam);
    std::optional<Count> after;
    int step = sqlite3_step(upsert);
    if (step == SQLITE_ROW) {
        after = Count{sqlite3_column_int64(upsert, 0), sqlite3_column_int64(upsert, 1)};
        step = sqlite3_step(upsert);
    }
    sqlite3_reset(upsert);
    if (step != SQLITE_DONE)
        return fail();
    written.push_back({TokenSet::hashOf(token), delta, after});
    if (!remove || !after || *after != Count{})
        return true;
    // A token unlearned to nothing goes, as if it had never been learned.
    sqlite3_bind_blob(remove, 1, token.data(), int(token.size()), SQLITE_STATIC);
    const bool removed = sqlite3_step(remove) == SQLITE_DONE;
    sqlite3_reset(remove);
    return removed || fail();
}

bool TokenCounts::addTotals(qint64 good, qint64 spam, std::optional<Marks>& after) {
    const Statement update =
        prepare("UPDATE totals SET value = MAX(value + CASE name WHEN 'good' THEN ?1 WHEN 'spam' THEN ?2"
                " WHEN 'changes' THEN 1 ELSE CASE WHEN ?1 + ?2 > 0 THEN 1 ELSE 0 END END, 0)"
                " RETURNING name, value");
    if (!update)
        return false;
    sqlite3_bind_int64(update.get(), 1, good);
    sqlite3_bind_int64(update.get(), 2, spam);
    Marks marks;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(update.get())) == SQLITE_ROW)
        marks.take(reinterpret_cast<const char*>(sqlite3_column_text(update.get(), 0)),
                   sqlite3_column_int64(update.get(), 1));
    after = marks;
    return step == SQLITE_DONE || fail();
}

void TokenCounts::applyWritten(const std::vector<Written>& written, const std::optional<Marks>& marks) {
    for (const Written& w : written) {
        // A token without a row was not changed (an unlearn of what was never learned): a
        // count held for its hash is another token's.
        if (!w.after)
            continue;
        const std::optional<CountsByHash::Counts> held = m_table.find(w.hash);
        if (held && held->unknown)
            continue;
        if (held && Count{std::max<qint64>(held->good + w.delta.good, 0),
                          std::max<qint64>(held->spam + w.delta.spam, 0)} != *w.after) {
            // What the table held for the hash was not this token's alone.
            m_table.setUnknown(w.hash);
            continue;
        }
        if (*w.after == Count{} && (w.delta.good < 0 || w.delta.spam < 0))
            m_table.remove(w.hash);
        else
            m_table.set(w.hash, w.after->good, w.after->spam);
    }
    if (marks)
        m_tableMarks = *marks;
}

bool TokenCounts::learn(const TokenSet& tokens, Kind kind, int direction) {
    if (!m_db)
        return fail();
    if (direction != 1 && direction != -1) {
        m_error = QStringLiteral("A message is learned (+1) or unlearned (-1).");
        return false;
    }
    const Count delta{kind == Kind::Good ? direction : 0, kind == Kind::Spam ? direction : 0};
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const bool applies = tableHoldsFile();
    // A learned token is stamped with the count of learns so far, so that pruning can tell
    // the tokens no recent mail had; an unlearn leaves the stamp alone.
    const Statement upsert =
        direction > 0 ? prepare("INSERT INTO tokens (token, good, spam, seen) VALUES (?1, ?2, ?3,"
                                " (SELECT value FROM totals WHERE name = 'tick'))"
                                " ON CONFLICT (token) DO UPDATE SET good = good + ?2, spam = spam + ?3,"
                                " seen = excluded.seen RETURNING good, spam")
                      : prepare("UPDATE tokens SET good = MAX(good + ?2, 0), spam = MAX(spam + ?3, 0)"
                                " WHERE token = ?1 RETURNING good, spam");
    const Statement remove = prepare("DELETE FROM tokens WHERE token = ?1 AND good = 0 AND spam = 0");
    std::optional<Marks> marks;
    std::vector<Written> written;
    written.reserve(std::size_t(tokens.size()));
    bool ok = upsert && remove && addTotals(delta.good, delta.spam, marks);
    for (qsizetype i = 0; ok && i < tokens.size(); ++i)
        ok = add(upsert.get(), remove.get(), tokens.at(i), delta, written);
    if (!ok || !exec("COMMIT")) {
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    if (applies)
        applyWritten(written, marks);
    if (direction > 0 && m_limit > 0 && size() > m_limit)
        return prune(m_limit - m_limit / 10);
    return true;
}

bool TokenCounts::prune(qint64 keep) {
    const qint64 excess = size() - std::max<qint64>(keep, 0);
    if (excess <= 0)
        return true;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const bool applies = tableHoldsFile();
    const Statement remove = prepare("DELETE FROM tokens WHERE token IN (SELECT token FROM tokens"
                                     " ORDER BY good + spam, seen LIMIT ?1) RETURNING token");
    const Statement counted =
        prepare("UPDATE totals SET value = value + 1 WHERE name = 'changes' RETURNING value");
    std::vector<quint64> removed;
    qint64 changes = 0;
    int step = SQLITE_ERROR;
    if (counted && sqlite3_step(counted.get()) == SQLITE_ROW) {
        changes = sqlite3_column_int64(counted.get(), 0);
        step = sqlite3_step(counted.get());
    }
    if (remove && step == SQLITE_DONE) {
        sqlite3_bind_int64(remove.get(), 1, excess);
        while ((step = sqlite3_step(remove.get())) == SQLITE_ROW)
            removed.push_back(TokenSet::hashOf(
                QByteArrayView(static_cast<const char*>(sqlite3_column_blob(remove.get(), 0)),
                               sqlite3_column_bytes(remove.get(), 0))));
    }
    if (step != SQLITE_DONE || !exec("COMMIT")) {
        fail();
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    if (applies) {
        m_tableMarks.changes = changes;
        for (const quint64 hash : removed) {
            // A hash two tokens share stays unknown: the other may still be there.
            const std::optional<CountsByHash::Counts> held = m_table.find(hash);
            if (held && !held->unknown)
                m_table.remove(hash);
        }
    }
    return true;
}

QByteArray TokenCounts::exportModel(qint64 fewestMessages) const {
    const Statement select =
        prepare("SELECT token, good, spam FROM tokens WHERE good + spam >= ?1 ORDER BY token");
    if (!select)
        return {};
    sqlite3_bind_int64(select.get(), 1, fewestMessages);
    QByteArray raw;
    QDataStream out(&raw, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    const Totals total = totals();
    out << modelMagic << total.good << total.spam;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        const QByteArray token(static_cast<const char*>(sqlite3_column_blob(select.get(), 0)),
                               sqlite3_column_bytes(select.get(), 0));
        out << token << sqlite3_column_int64(select.get(), 1) << sqlite3_column_int64(select.get(), 2);
    }
    return qCompress(raw, 9);
}

bool TokenCounts::importModel(const QByteArray& model) {
    if (!m_db)
        return fail();
    const QByteArray raw = qUncompress(model);
    if (raw.isEmpty() || raw.size() > largestModel) {
        m_error = QStringLiteral("The model is damaged.");
        return false;
    }
    QDataStream in(raw);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    Totals total;
    in >> magic >> total.good >> total.spam;
    if (in.status() != QDataStream::Ok || magic != modelMagic || total.good < 0 || total.spam < 0) {
        m_error = QStringLiteral("The model is damaged.");
        return false;
    }
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const bool applies = tableHoldsFile();
    const Statement upsert = prepare("INSERT INTO tokens (token, good, spam, seen) VALUES (?1, ?2, ?3, 0)"
                                     " ON CONFLICT (token) DO UPDATE SET good = good + ?2, spam = spam + ?3"
                                     " RETURNING good, spam");
    std::optional<Marks> marks;
    std::vector<Written> written;
    bool ok = upsert && addTotals(total.good, total.spam, marks);
    while (ok && !in.atEnd()) {
        QByteArray token;
        Count count;
        in >> token >> count.good >> count.spam;
        if (in.status() != QDataStream::Ok || token.isEmpty() || count.good < 0 || count.spam < 0) {
            m_error = QStringLiteral("The model is damaged.");
            ok = false;
            break;
        }
        ok = add(upsert.get(), nullptr, token, count, written);
    }
    if (!ok || !exec("COMMIT")) {
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    if (applies) {
        applyWritten(written, marks);
        m_table.fit();
    }
    return true;
}

} // namespace postwarden
