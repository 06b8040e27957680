#include "store/VerdictReasons.h"

#include "store/CreateDB.h"
#include "store/SqliteStatement.h"

#include <QSqlQuery>
#include <algorithm>

namespace postwarden {

namespace {

const QString lineBreak = QStringLiteral("\n");

// Findings are kept one a line; a line break inside one would split it.
QString joinFindings(const QStringList& findings) {
    const auto breaksLine = [](const QString& finding) {
        return finding.contains(QLatin1Char('\r')) || finding.contains(QLatin1Char('\n'));
    };
    if (std::none_of(findings.cbegin(), findings.cend(), breaksLine))
        return findings.join(lineBreak);
    QStringList lines;
    lines.reserve(findings.size());
    for (QString line : findings) {
        line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << line;
    }
    return lines.join(lineBreak);
}

// Whether any message record still names old.URI.
QString stillNamed() {
    QStringList tests;
    for (const char* table : {"ValidEmail", "RejectedEmail", "PendingEmail"})
        tests << QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE URI = old.URI)").arg(QLatin1String(table));
    return QLatin1Char('(') + tests.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

} // namespace

bool VerdictReasons::createTable(QSqlDatabase& db) {
    QStringList statements{QStringLiteral(
        "CREATE TABLE IF NOT EXISTS Reasons (URI TEXT COLLATE NOCASE PRIMARY KEY NOT NULL, Filter TEXT "
        "NOT NULL DEFAULT '', Findings TEXT NOT NULL DEFAULT '', Learned TEXT NOT NULL DEFAULT '')")};
    for (const char* name : {"ValidEmail", "RejectedEmail", "PendingEmail"}) {
        const QString table = QLatin1String(name);
        // A record removed takes its reason along, unless another record still names the file:
        // a record validated is written to ValidEmail before it leaves its own table.
        statements << QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"%1_reason_drop\" AFTER DELETE ON %1 "
                                     "WHEN old.URI IS NOT NULL AND NOT %2 BEGIN DELETE FROM Reasons WHERE "
                                     "URI = old.URI; END")
                          .arg(table, stillNamed());
        // A record whose URI is edited keeps its reason under the new URI; one left without a
        // URI loses it. Never refuses the edit itself.
        statements
            << QStringLiteral(
                   "CREATE TRIGGER IF NOT EXISTS \"%1_reason_follow\" AFTER UPDATE OF URI ON %1 "
                   "WHEN old.URI IS NOT NULL AND old.URI IS NOT new.URI AND NOT %2 BEGIN "
                   "DELETE FROM Reasons WHERE URI = old.URI AND new.URI IS NULL; "
                   "UPDATE OR REPLACE Reasons SET URI = new.URI WHERE URI = old.URI AND new.URI IS NOT "
                   "NULL; END")
                   .arg(table, stillNamed());
    }
    QSqlQuery query(db);
    bool done = true;
    for (const QString& statement : std::as_const(statements)) {
        done = query.exec(statement) && done;
        query.finish();
    }
    return done;
}

VerdictReasons::VerdictReasons(CreateDB& store)
    : m_store(store),
      m_keep(store.keptStatement(QStringLiteral(
          "INSERT OR REPLACE INTO Reasons (URI, Filter, Findings, Learned) VALUES (?, ?, ?, ?)"))) {}

bool VerdictReasons::keep(const CreateDB::Value& uri, const VerdictReason& reason) {
    return m_store.runPrepared(m_keep, {uri, reason.filter, joinFindings(reason.findings), reason.learned});
}

std::optional<VerdictReason> VerdictReasons::reasonFor(const QString& uri) {
    if (!m_store.ensureOpen())
        return std::nullopt;
    return reasonFor(m_store.database(), uri);
}

std::optional<VerdictReason> VerdictReasons::reasonFor(const QSqlDatabase& db, const QString& uri) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT Filter, Findings, Learned FROM Reasons WHERE URI = ?"));
    query.addBindValue(uri);
    if (!query.exec() || !query.next())
        return std::nullopt;
    VerdictReason reason;
    reason.filter = query.value(0).toString();
    const QString findings = query.value(1).toString();
    if (!findings.isEmpty())
        reason.findings = findings.split(lineBreak);
    reason.learned = query.value(2).toString();
    query.finish();
    return reason;
}

} // namespace postwarden
