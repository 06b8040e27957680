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
    m_selectTotals.reset();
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
        exec("INSERT OR IGNORE INTO totals (name, value) VALUES ('good', 0), ('spam', 0), ('tick', 0)");
    if (!ready) {
        const QString why = m_error;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_error = why;
        return false;
    }
    m_select = prepare("SELECT good, spam FROM tokens WHERE token = ?1");
    m_selectTotals = prepare("SELECT name, value FROM totals WHERE name IN ('good', 'spam')");
    m_dataVersion = prepare("PRAGMA data_version");
    forgetCached();
    m_presentRead = false;
    return m_select && m_selectTotals && m_dataVersion;
}

void TokenCounts::forgetCached() const {
    // m_present is kept: what this connection learns is added to it.
    m_recent.clear();
    m_older.clear();
    m_totals.reset();
}

void TokenCounts::keepCached(const QByteArray& token, Count count) const {
    // Two halves: when the newer is full the older goes, so that the tokens of recent mail
    // stay and the whole never holds more than cacheLimit.
    if (m_recent.size() >= cacheLimit / 2) {
        m_older = std::exchange(m_recent, {});
        m_recent.reserve(cacheLimit / 2);
    }
    m_recent.insert(token, count);
}

quint64 TokenCounts::tokenHash(QByteArrayView token) {
    return quint64(qHash(token, size_t(0x5057)));
}

bool TokenCounts::readPresent() const {
    const Statement all = prepare("SELECT token FROM tokens");
    if (!all)
        return false;
    m_present.clear();
    while (sqlite3_step(all.get()) == SQLITE_ROW)
        m_present.insert(tokenHash(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(all.get(), 0)),
                                                  sqlite3_column_bytes(all.get(), 0))));
    m_presentRead = true;
    return true;
}

bool TokenCounts::checkDataVersion() const {
    if (!m_dataVersion)
        return fail();
    sqlite3_stmt* const version = m_dataVersion.get();
    const bool read = sqlite3_step(version) == SQLITE_ROW;
    const qint64 now = read ? sqlite3_column_int64(version, 0) : -1;
    sqlite3_reset(version);
    if (!read) {
        forgetCached();
        return fail();
    }
    if (now != m_seenVersion) {
        forgetCached();
        m_presentRead = false;
    }
    m_seenVersion = now;
    return true;
}

TokenCounts::Totals TokenCounts::totals() const {
    Totals out;
    if (!m_selectTotals || !checkDataVersion()) {
        fail();
        return out;
    }
    if (m_totals)
        return *m_totals;
    sqlite3_stmt* const select = m_selectTotals.get();
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const bool good = qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), "good") == 0;
        (good ? out.good : out.spam) = sqlite3_column_int64(select, 1);
        ++rows;
    }
    sqlite3_reset(select);
    if (rows == 2)
        m_totals = out;
    return out;
}

qint64 TokenCounts::size() const {
    const Statement count = prepare("SELECT COUNT(*) FROM tokens");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) {
        fail();
        return 0;
    }
    return sqlite3_column_int64(count.get(), 0);
}

QHash<QByteArray, TokenCounts::Count> TokenCounts::lookup(const QSet<QByteArray>& tokens) const {
    QHash<QByteArray, Count> out;
    if (!m_select) {
        fail();
        return out;
    }
    // One read transaction for all of them: each look-up on its own would take and release
    // the file's read lock. The data version is read inside it, so that what is answered from
    // memory and what is read from the file are of the same version.
    const bool together = sqlite3_get_autocommit(m_db) && exec("BEGIN");
    if (!checkDataVersion()) {
        if (together)
            exec("COMMIT");
        return out;
    }
    sqlite3_stmt* const select = m_select.get();
    const bool present = m_presentRead || readPresent();
    bool readAll = true;
    for (const QByteArray& token : tokens) {
        Count count;
        if (const auto recent = m_recent.constFind(token); recent != m_recent.cend()) {
            count = *recent;
        } else if (const auto older = m_older.constFind(token); older != m_older.cend()) {
            count = *older;
            keepCached(token, count);
        } else if (present && !m_present.contains(tokenHash(token))) {
            // Never learned.
        } else {
            sqlite3_bind_blob(select, 1, token.constData(), int(token.size()), SQLITE_STATIC);
            const int step = sqlite3_step(select);
            if (step == SQLITE_ROW)
                count = Count{sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1)};
            sqlite3_reset(select);
            // A token the engine could not read is neither answered nor kept.
            if (step != SQLITE_ROW && step != SQLITE_DONE) {
                readAll = false;
                continue;
            }
            keepCached(token, count);
        }
        if (count != Count{})
            out.insert(token, count);
    }
    sqlite3_clear_bindings(select);
    if (together)
        exec("COMMIT");
    if (!readAll)
        fail();
    return out;
}

bool TokenCounts::add(sqlite3_stmt* upsert, sqlite3_stmt* remove, const QByteArray& token, qint64 good,
                      qint64 spam) {
    sqlite3_bind_blob(upsert, 1, token.constData(), int(token.size()), SQLITE_STATIC);
    sqlite3_bind_int64(upsert, 2, good);
    sqlite3_bind_int64(upsert, 3, spam);
    const bool stored = sqlite3_step(upsert) == SQLITE_DONE;
    sqlite3_reset(upsert);
    if (!stored)
        return fail();
    if (good >= 0 && spam >= 0)
        return true;
    // A token unlearned to nothing goes, as if it had never been learned.
    sqlite3_bind_blob(remove, 1, token.constData(), int(token.size()), SQLITE_STATIC);
    const bool removed = sqlite3_step(remove) == SQLITE_DONE;
    sqlite3_reset(remove);
    return removed || fail();
}

bool TokenCounts::addTotals(qint64 good, qint64 spam) {
    const Statement update =
        prepare("UPDATE totals SET value = MAX(value + CASE name WHEN 'good' THEN ?1 WHEN 'spam' THEN ?2"
                " ELSE CASE WHEN ?1 + ?2 > 0 THEN 1 ELSE 0 END END, 0)");
    if (!update)
        return false;
    sqlite3_bind_int64(update.get(), 1, good);
    sqlite3_bind_int64(update.get(), 2, spam);
    return sqlite3_step(update.get()) == SQLITE_DONE || fail();
}

bool TokenCounts::learn(const QSet<QByteArray>& tokens, Kind kind, int direction) {
    if (!m_db)
        return fail();
    if (direction != 1 && direction != -1) {
        m_error = QStringLiteral("A message is learned (+1) or unlearned (-1).");
        return false;
    }
    const qint64 good = kind == Kind::Good ? direction : 0;
    const qint64 spam = kind == Kind::Spam ? direction : 0;
    forgetCached();
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    // A learned token is stamped with the count of learns so far, so that pruning can tell
    // the tokens no recent mail had; an unlearn leaves the stamp alone.
    const Statement upsert =
        direction > 0 ? prepare("INSERT INTO tokens (token, good, spam, seen) VALUES (?1, ?2, ?3,"
                                " (SELECT value FROM totals WHERE name = 'tick'))"
                                " ON CONFLICT (token) DO UPDATE SET good = good + ?2, spam = spam + ?3,"
                                " seen = excluded.seen")
                      : prepare("UPDATE tokens SET good = MAX(good + ?2, 0), spam = MAX(spam + ?3, 0)"
                                " WHERE token = ?1");
    const Statement remove = prepare("DELETE FROM tokens WHERE token = ?1 AND good = 0 AND spam = 0");
    bool ok = upsert && remove && addTotals(good, spam);
    for (auto it = tokens.cbegin(); ok && it != tokens.cend(); ++it)
        ok = add(upsert.get(), remove.get(), *it, good, spam);
    if (!ok || !exec("COMMIT")) {
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    if (direction > 0 && m_presentRead) {
        for (const QByteArray& token : tokens)
            m_present.insert(tokenHash(token));
    }
    if (direction > 0 && m_limit > 0 && size() > m_limit)
        return prune(m_limit - m_limit / 10);
    return true;
}

bool TokenCounts::prune(qint64 keep) {
    const qint64 excess = size() - std::max<qint64>(keep, 0);
    if (excess <= 0)
        return true;
    const Statement remove = prepare("DELETE FROM tokens WHERE token IN (SELECT token FROM tokens"
                                     " ORDER BY good + spam, seen LIMIT ?1)");
    if (!remove)
        return false;
    sqlite3_bind_int64(remove.get(), 1, excess);
    forgetCached();
    m_presentRead = false;
    return sqlite3_step(remove.get()) == SQLITE_DONE || fail();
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
    forgetCached();
    m_presentRead = false;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const Statement upsert = prepare("INSERT INTO tokens (token, good, spam, seen) VALUES (?1, ?2, ?3, 0)"
                                     " ON CONFLICT (token) DO UPDATE SET good = good + ?2, spam = spam + ?3");
    bool ok = upsert && addTotals(total.good, total.spam);
    while (ok && !in.atEnd()) {
        QByteArray token;
        Count count;
        in >> token >> count.good >> count.spam;
        if (in.status() != QDataStream::Ok || token.isEmpty() || count.good < 0 || count.spam < 0) {
            m_error = QStringLiteral("The model is damaged.");
            ok = false;
            break;
        }
        ok = add(upsert.get(), nullptr, token, count.good, count.spam);
    }
    if (!ok || !exec("COMMIT")) {
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    return true;
}

} // namespace postwarden
