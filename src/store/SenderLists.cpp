#include "store/SenderLists.h"

#include "store/CreateDB.h"
#include "store/SqliteStatement.h"
#include "utilities/Blanks.h"

#include <QSqlQuery>

namespace postwarden {

namespace {

// Whether a fragment listed in the table's field occurs in the bound value, in any letter case.
// instr, not LIKE: a stored fragment with % or _ means those characters themselves.
QString fragmentTest(const QString& table, const QString& field) {
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 IS NOT NULL AND %2 <> '' AND "
                          "instr(lower(?), lower(%2)) > 0)")
        .arg(table, field);
}

const QString trustTest = QStringLiteral("EXISTS (SELECT 1 FROM WhiteList WHERE EmailAddress = ?)");

} // namespace

SenderLists::SenderLists(CreateDB& store) : m_store(store) {}

bool SenderLists::isWhiteListed(const QString& address) {
    if (!m_store.ensureOpen())
        return false;
    bool found = false;
    m_store.runPrepared(QStringLiteral("SELECT ") + trustTest, {CreateDB::textValue(address)},
                        [&](SqliteStatement& query) { found = query.integer(0) != 0; });
    return found;
}

bool SenderLists::containsFragment(const QString& table, const QString& field, const QString& value) {
    if (!m_store.ensureOpen())
        return false;
    bool found = false;
    m_store.runPrepared(QStringLiteral("SELECT ") + fragmentTest(table, field), {CreateDB::textValue(value)},
                        [&](SqliteStatement& query) { found = query.integer(0) != 0; });
    return found;
}

SenderLists::ListMatches SenderLists::listMatches(const QString& fromAddress, const QString& returnPath,
                                                  const QString& subject) {
    ListMatches matches;
    if (!m_store.ensureOpen() || !m_store.ensureTopics())
        return matches;
    static const QString statement =
        QStringLiteral("SELECT ") + trustTest + QStringLiteral(", ") + trustTest + QStringLiteral(", ") +
        fragmentTest(QStringLiteral("BlackList"), QStringLiteral("EmailAddress")) + QStringLiteral(", ") +
        fragmentTest(QStringLiteral("Topics"), QStringLiteral("Subject"));
    m_store.runPrepared(statement,
                        {CreateDB::textValue(fromAddress), CreateDB::textValue(returnPath),
                         CreateDB::textValue(fromAddress), CreateDB::textValue(subject)},
                        [&](SqliteStatement& query) {
                            matches.senderTrusted = query.integer(0) != 0;
                            matches.returnPathTrusted = query.integer(1) != 0;
                            matches.senderBlocked = query.integer(2) != 0;
                            matches.subjectTrusted = query.integer(3) != 0;
                        });
    return matches;
}

bool SenderLists::isBlackListed(const QString& address) {
    return containsFragment(QStringLiteral("BlackList"), QStringLiteral("EmailAddress"), address);
}

bool SenderLists::isTopicListed(const QString& subject) {
    if (!m_store.ensureTopics())
        return false;
    return containsFragment(QStringLiteral("Topics"), QStringLiteral("Subject"), subject);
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
