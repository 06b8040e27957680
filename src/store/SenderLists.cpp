#include "store/SenderLists.h"

#include "store/CreateDB.h"
#include "store/SqliteStatement.h"
#include "utilities/Blanks.h"

#include <QSqlQuery>

namespace postwarden {

namespace {

// Whether a fragment listed in the table's field occurs in the bound value, in any letter case.
// instr, not LIKE: a stored fragment with % or _ means those characters themselves.
QString fragmentTest(const QString& table, const QString& field, const QString& value = QStringLiteral("?")) {
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 IS NOT NULL AND %2 <> '' AND "
                          "instr(lower(%3), lower(%2)) > 0)")
        .arg(table, field, value);
}

QString trustTest(const QString& value = QStringLiteral("?")) {
    return QStringLiteral("EXISTS (SELECT 1 FROM WhiteList WHERE EmailAddress = %1)").arg(value);
}

// The list tests of one message, in one statement: ?1 is the sender's address, bound once for
// both lists that look at it, ?2 the Return-Path, ?3 the subject.
QString listMatchesStatement() {
    return QStringLiteral("SELECT ") + trustTest(QStringLiteral("?1")) + QStringLiteral(", ") +
           trustTest(QStringLiteral("?2")) + QStringLiteral(", ") +
           fragmentTest(QStringLiteral("BlackList"), QStringLiteral("EmailAddress"), QStringLiteral("?1")) +
           QStringLiteral(", ") +
           fragmentTest(QStringLiteral("Topics"), QStringLiteral("Subject"), QStringLiteral("?3"));
}

} // namespace

SenderLists::SenderLists(CreateDB& store)
    : m_store(store), m_trusted(store.keptStatement(QStringLiteral("SELECT ") + trustTest())),
      m_blocked(
          store.keptStatement(QStringLiteral("SELECT ") +
                              fragmentTest(QStringLiteral("BlackList"), QStringLiteral("EmailAddress")))),
      m_subjectListed(store.keptStatement(QStringLiteral("SELECT ") +
                                          fragmentTest(QStringLiteral("Topics"), QStringLiteral("Subject")))),
      m_allLists(store.keptStatement(listMatchesStatement())) {}

bool SenderLists::isWhiteListed(const QString& address) {
    return listed(m_trusted, address);
}

bool SenderLists::listed(CreateDB::Statement test, const QString& value) {
    if (!m_store.ensureOpen())
        return false;
    bool found = false;
    m_store.runPrepared(test, {value}, [&](SqliteStatement& query) { found = query.integer(0) != 0; });
    return found;
}

SenderLists::ListMatches SenderLists::listMatches(const QString& fromAddress, const QString& returnPath,
                                                  const QString& subject) {
    ListMatches matches;
    if (!m_store.ensureOpen() || !m_store.ensureTopics())
        return matches;
    m_store.runPrepared(m_allLists, {fromAddress, returnPath, subject}, [&](SqliteStatement& query) {
        matches.senderTrusted = query.integer(0) != 0;
        matches.returnPathTrusted = query.integer(1) != 0;
        matches.senderBlocked = query.integer(2) != 0;
        matches.subjectTrusted = query.integer(3) != 0;
    });
    return matches;
}

bool SenderLists::isBlackListed(const QString& address) {
    return listed(m_blocked, address);
}

bool SenderLists::isTopicListed(const QString& subject) {
    if (!m_store.ensureTopics())
        return false;
    return listed(m_subjectListed, subject);
}

QString SenderLists::cleanListAddress(const QString& address) {
    QString cleaned = address;
    const qsizetype open = cleaned.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        cleaned = cleaned.mid(open + 1);
        const qsizetype close = cleaned.indexOf(QLatin1Char('>'));
        if (close >= 0)
            cleaned.truncate(close);
    }
    return Blanks::trim(cleaned);
}

bool SenderLists::addToList(const QString& table, const QString& address, const QString& memo) {
    const QString cleaned = cleanListAddress(address);
    if (cleaned.isEmpty())
        return true;
    auto query = m_store.run(QStringLiteral("INSERT INTO %1 (EmailAddress, Memo) SELECT ?, ? "
                                            "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE EmailAddress = ?)")
                                 .arg(table),
                             {cleaned, CreateDB::textValue(Blanks::trim(memo)), cleaned});
    return query.has_value();
}

std::optional<WhiteListImport> SenderLists::whiteListImport() {
    if (!m_store.ensureOpen())
        return std::nullopt;
    return WhiteListImport(m_store.databasePath());
}

bool SenderLists::addToWhiteList(const QString& address, const QString& memo) {
    return addToList(QStringLiteral("WhiteList"), address, memo);
}

bool SenderLists::addToBlackList(const QString& address, const QString& memo) {
    return addToList(QStringLiteral("BlackList"), address, memo);
}

} // namespace postwarden
