#include "store/WhiteListImport.h"

#include "store/CreateDB.h"
#include "store/SenderLists.h"
#include "store/SqlTransaction.h"
#include "utilities/Blanks.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>

namespace postwarden {

namespace {

QAtomicInteger<quint64> connections;

constexpr qsizetype progressStep = 1000;

} // namespace

WhiteListImport::WhiteListImport(QString databasePath) : m_databasePath(std::move(databasePath)) {}

WhiteListImport::Result WhiteListImport::add(const QList<Entry>& entries,
                                             const std::function<void(qsizetype)>& progress) const {
    Result result;
    const QString name =
        QStringLiteral("postwarden-whitelist-import-%1").arg(connections.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs));
        if (!db.open()) {
            result.error = db.lastError().text();
        } else {
            SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
            QSqlQuery insert(db);
            if (!transaction.isActive()) {
                result.error = QStringLiteral("The store is busy or cannot be written.");
            } else if (!insert.prepare(QStringLiteral(
                           "INSERT INTO WhiteList (EmailAddress, Memo) SELECT ?, ? "
                           "WHERE NOT EXISTS (SELECT 1 FROM WhiteList WHERE EmailAddress = ?)"))) {
                result.error = insert.lastError().text();
            } else {
                bool failed = false;
                for (qsizetype i = 0; i < entries.size() && !failed; ++i) {
                    const QString address = SenderLists::cleanListAddress(entries.at(i).address);
                    if (!address.isEmpty()) {
                        insert.bindValue(0, address);
                        insert.bindValue(1, CreateDB::textValue(Blanks::trim(entries.at(i).memo)));
                        insert.bindValue(2, address);
                        if (insert.exec())
                            result.added += insert.numRowsAffected() > 0 ? 1 : 0;
                        else
                            failed = true;
                    }
                    if (progress && (i + 1) % progressStep == 0)
                        progress(i + 1);
                }
                if (failed)
                    result.error = insert.lastError().text();
                insert.finish();
                result.stored = !failed && transaction.commit();
                if (!failed && !result.stored)
                    result.error = db.lastError().text();
            }
            if (!result.stored)
                result.added = 0;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (progress)
        progress(entries.size());
    return result;
}

} // namespace postwarden
