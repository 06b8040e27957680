// Files the shared corpus through readHeaders and fileMessages and prints messages per second:
// in groups of 32 as the filing queue files a retrieval (one commit, one sync of the store's
// journal per group), and one message a commit as the queue files a lone message. The floor
// beside it is what moving the same files alone costs.

#include "filtering/MessageHeaders.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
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
    // As many as the filing queue files in one commit.
    constexpr qsizetype groupSize = 32;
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

    // Filing as the queue does: good mail counted into ValidEmail, spam into RejectedEmail, in
    // groups of `groupSize`.
    const auto run = [&](bool allPending, qsizetype groupSize, qsizetype& filed, qsizetype& records,
                         qsizetype& stored) {
        TestEnvironment env;
        MessageHeaders headers;
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        store.openDatabase();
        MailFiling filing(store, env.dir, env.setup);
        const QStringList paths = spoolAll(env, messages);
        QElapsedTimer timer;
        timer.start();
        // stats.dat is saved when the queue ends, as the queue holds it.
        env.setup.holdCountedStats();
        std::vector<MailFiling::Filing> group;
        const auto fileGroup = [&] {
            filing.fileMessages(group);
            filed += std::count_if(group.begin(), group.end(), [](const auto& g) { return g.filed; });
            group.clear();
        };
        for (qsizetype i = 0; i < paths.size(); ++i) {
            headers.readHeaders(paths[i], env.clock, env.log);
            MailFiling::Filing& one = group.emplace_back();
            one.target = allPending         ? CreateDB::MessageTable::PendingEmail
                         : messages[i].spam ? CreateDB::MessageTable::RejectedEmail
                                            : CreateDB::MessageTable::ValidEmail;
            one.fromAddress = headers.FromAddress;
            one.fromAlias = headers.FromAlias;
            one.topic = headers.Topic.left(253);
            one.timeDate = headers.TimeDate;
            one.size = headers.Size;
            one.path = paths[i];
            if (qsizetype(group.size()) >= groupSize)
                fileGroup();
        }
        if (!group.empty())
            fileGroup();
        env.setup.releaseCountedStats();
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

    // What the statistics cost alone when stats.dat is written after every counted message (as
    // a filing outside a queue does).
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
    const qint64 chainNs = run(false, groupSize, filed, records, stored);
    qsizetype oFiled = 0, oRecords = 0, oStored = 0;
    const qint64 oneByOneNs = run(false, 1, oFiled, oRecords, oStored);
    qsizetype pFiled = 0, pRecords = 0, pStored = 0;
    const qint64 pendingNs = run(true, groupSize, pFiled, pRecords, pStored);

    out << "messages: " << messages.size() << "\n";
    out << "filed into ValidEmail/RejectedEmail (statistics saved at the end), " << groupSize << " a commit: " << filed
        << " filed, " << records << " records, " << stored << " with their file; "
        << qRound(perSecond(filed, chainNs)) << " messages/s\n";
    out << "the same, one a commit: " << oFiled << " filed, " << oStored << " with their file; "
        << qRound(perSecond(oFiled, oneByOneNs)) << " messages/s\n";
    out << "filed into PendingEmail (no statistics), " << groupSize << " a commit: " << pFiled << " filed, " << pRecords << " records, "
        << pStored << " with their file; " << qRound(perSecond(pFiled, pendingNs)) << " messages/s\n";
    out << "counting alone (stats.dat written per message): " << qRound(perSecond(messages.size(), countNs))
        << " messages/s\n";
    out << "moving the files alone: " << qRound(perSecond(messages.size(), floorNs)) << " messages/s\n";
    out << "filing costs " << QString::number(double(chainNs) / double(qMax<qint64>(floorNs, 1)), 'f', 1)
        << "x the bare move\n";
    return filed == messages.size() && stored == messages.size() && oStored == messages.size() &&
                   pStored == messages.size()
               ? 0
               : 1;
}
