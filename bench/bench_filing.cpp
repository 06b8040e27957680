// Files the shared corpus through readHeaders and fileMessage, one message at a time as the
// filter chain does, and prints messages per second. Every record is committed before the next
// message is read. The floor beside it is what moving the same files alone costs.

#include "filtering/MessageHeaders.h"
#include "store/CreateDB.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

using namespace postwarden;
using namespace postwarden::test;

namespace {

struct Message {
    QString name;
    QByteArray spool;
    bool spam;
};

// A corpus message as the upstream server's RETR answer: status line, CR LF lines,
// dot-stuffing and the final ".".
QByteArray spoolForm(const QByteArray& eml) {
    QByteArray out = "+OK message follows\r\n";
    out.reserve(eml.size() + eml.size() / 30 + 32);
    for (QByteArray line : eml.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('.'))
            out.append('.');
        out.append(line).append("\r\n");
    }
    return out.append(".\r\n");
}

QList<Message> loadCorpus() {
    QList<Message> messages;
    for (const char* folder : {"ham", "spam"}) {
        const QDir dir(corpusDir() + QLatin1Char('/') + QLatin1String(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                messages.append({QLatin1String(folder) + QLatin1Char('-') +
                                     QString(name).replace(QStringLiteral(".eml"), QStringLiteral(".txt")),
                                 spoolForm(file.readAll()), QLatin1String(folder) == QLatin1String("spam")});
        }
    }
    return messages;
}

QStringList spoolAll(const TestEnvironment& env, const QList<Message>& messages) {
    QDir().mkpath(env.dir.spoolFolder());
    QStringList paths;
    for (const Message& m : messages) {
        env.writeFile(QStringLiteral("incoming/") + m.name, m.spool);
        paths << env.path(QStringLiteral("incoming/") + m.name);
    }
    return paths;
}

double perSecond(qsizetype count, qint64 ns) {
    return ns > 0 ? double(count) * 1e9 / double(ns) : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QList<Message> messages = loadCorpus();
    if (messages.isEmpty()) {
        out << "No corpus at " << corpusDir() << "\n";
        return 1;
    }

    // The floor: moving the spool files alone.
    qint64 floorNs = 0;
    {
        TestEnvironment env;
        const QStringList paths = spoolAll(env, messages);
        QElapsedTimer timer;
        timer.start();
        for (const QString& path : paths)
            QFile::rename(path, env.dir.file(QFileInfo(path).fileName()));
        floorNs = timer.nsecsElapsed();
    }

    // Filing as the chain does: good mail counted into ValidEmail, spam into RejectedEmail.
    const auto run = [&](bool allPending, qsizetype& filed, qsizetype& records, qsizetype& stored) {
        TestEnvironment env;
        MessageHeaders headers;
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        store.openDatabase();
        const QStringList paths = spoolAll(env, messages);
        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            QString path = paths[i];
            headers.readHeaders(path, env.clock, env.log);
            const auto table = allPending         ? CreateDB::MessageTable::PendingEmail
                               : messages[i].spam ? CreateDB::MessageTable::RejectedEmail
                                                  : CreateDB::MessageTable::ValidEmail;
            if (store.fileMessage(table, headers.FromAddress, headers.FromAlias, headers.Topic.left(253),
                                  headers.TimeDate, headers.Size, path))
                ++filed;
        }
        const qint64 ns = timer.nsecsElapsed();

        // Checked through a connection of its own: every record is in the file, naming its file.
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(store.databasePath());
        check.open();
        {
            QSqlQuery query(check);
            query.exec(QStringLiteral("SELECT URI FROM ValidEmail UNION ALL SELECT URI FROM RejectedEmail "
                                      "UNION ALL SELECT URI FROM PendingEmail"));
            while (query.next()) {
                ++records;
                if (QFile::exists(query.value(0).toString()))
                    ++stored;
            }
        }
        check.close();
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return ns;
    };

    // What the statistics cost alone: stats.dat is written after every counted message.
    qint64 countNs = 0;
    {
        TestEnvironment env;
        QElapsedTimer timer;
        timer.start();
        for (const Message& m : messages)
            env.setup.countGoodMessage(double(m.spool.size()));
        countNs = timer.nsecsElapsed();
    }

    qsizetype filed = 0, records = 0, stored = 0;
    const qint64 chainNs = run(false, filed, records, stored);
    qsizetype pFiled = 0, pRecords = 0, pStored = 0;
    const qint64 pendingNs = run(true, pFiled, pRecords, pStored);

    out << "messages: " << messages.size() << "\n";
    out << "filed into ValidEmail/RejectedEmail (with statistics): " << filed << " filed, " << records
        << " records, " << stored << " with their file; " << qRound(perSecond(filed, chainNs))
        << " messages/s\n";
    out << "filed into PendingEmail (no statistics): " << pFiled << " filed, " << pRecords << " records, "
        << pStored << " with their file; " << qRound(perSecond(pFiled, pendingNs)) << " messages/s\n";
    out << "counting alone (stats.dat written per message): " << qRound(perSecond(messages.size(), countNs))
        << " messages/s\n";
    out << "moving the files alone: " << qRound(perSecond(messages.size(), floorNs)) << " messages/s\n";
    out << "filing costs " << QString::number(double(chainNs) / double(qMax<qint64>(floorNs, 1)), 'f', 1)
        << "x the bare move\n";
    return filed == messages.size() && stored == messages.size() && pStored == messages.size() ? 0 : 1;
}
