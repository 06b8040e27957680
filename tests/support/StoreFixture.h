#pragma once

#include "filtering/MessageHeaders.h"
#include "store/CreateDB.h"
#include "support/TestEnvironment.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace postwarden::test {

// A program directory with its mail store, and a connection of the test's own on the same file
// to look at the rows or to write them past the store's operations.
class StoreFixture {
  public:
    StoreFixture()
        : store({env.dir, env.log, env.setup, env.clock, [this](const StoreNotice& n) { notices << n; }}) {}
    ~StoreFixture() {
        if (!m_raw.isEmpty()) {
            QSqlDatabase::database(m_raw, false).close();
            QSqlDatabase::removeDatabase(m_raw);
        }
    }

    TestEnvironment env;
    MessageHeaders headers;
    // What the store told the user, in order.
    QList<StoreNotice> notices;
    CreateDB store;

    QSqlDatabase raw() {
        if (m_raw.isEmpty()) {
            m_raw = QUuid::createUuid().toString();
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_raw);
            db.setDatabaseName(store.databasePath());
            db.open();
        }
        return QSqlDatabase::database(m_raw);
    }

    // Runs one statement on the test's own connection; false when the engine refused it.
    bool exec(const QString& statement, const QVariantList& values = {}) {
        QSqlQuery query(raw());
        query.prepare(statement);
        for (const QVariant& value : values)
            query.addBindValue(value);
        return query.exec();
    }

    // The first column of every row of a query, as text.
    QStringList column(const QString& statement, const QVariantList& values = {}) {
        QSqlQuery query(raw());
        query.prepare(statement);
        for (const QVariant& value : values)
            query.addBindValue(value);
        QStringList out;
        if (query.exec()) {
            while (query.next())
                out << query.value(0).toString();
        }
        return out;
    }

    // A spool file as retrieval leaves it; returns its full path.
    QString spool(const QString& name, const QByteArray& content) {
        env.writeFile(QStringLiteral("incoming/") + name, content);
        return env.path(QStringLiteral("incoming/") + name);
    }

  private:
    QString m_raw;
};

} // namespace postwarden::test
