#pragma once

#include "application/BaseModel.h"
#include "application/FilingQueue.h"
#include "application/UserNotices.h"
#include "filtering/DnsblCheck.h"
#include "filtering/Filter.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "store/SenderLists.h"
#include "store/TokenCounts.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace postwarden::test {

// The whole filter chain on a fresh program directory with the default settings, the
// shipped word lists and the default zones, asking the given resolver. With `learnedStage`
// the chain ends in the learned stage on counts started from the shipped base model, as the
// program runs it; without it the stage never runs.
class ChainFixture {
  public:
    ChainFixture(DnsResolver& resolver, QString pop3Peer, bool learnedStage = false)
        : store({env.dir, env.log, env.setup, env.clock}), words(env.dir),
          dnsbl({env.setup, resolver, panes, UserNotices::forFiltering(env.boxes)}),
          tokenCounts(env.path(TokenCounts::fileName())),
          filter({env.setup, env.log, env.clock, lists, panes, dnsbl, words, &tokenCounts}),
          queue({env.dir, filter, filing, env.setup, dnsbl, panes, env.boxes}) {
        dnsbl.setRetrievalPeer(pop3Peer);
        for (const char* list : {"near.txt", "single.txt"})
            QFile::copy(QStringLiteral(POSTWARDEN_SOURCE_DIR "/data/") + QLatin1String(list),
                        env.path(QLatin1String(list)));
        env.setup.zones.fillDefaults();
        QDir().mkpath(env.dir.spoolFolder());
        store.openDatabase();
        if (learnedStage)
            BaseModel::openCounts(tokenCounts, env.log);
    }

    // A corpus message as the upstream server's RETR answer: status line, CR LF line ends,
    // dot-stuffed lines and the closing ".".
    static QByteArray asSpool(const QByteArray& message) {
        QByteArray out = "+OK " + QByteArray::number(message.size()) + " octets\r\n";
        QList<QByteArray> lines = message.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QByteArray line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.startsWith('.'))
                out += '.';
            out += line + "\r\n";
        }
        return out + ".\r\n";
    }

    QString spool(const QString& name, const QByteArray& content) {
        env.writeFile(QStringLiteral("incoming/") + name, content);
        return env.path(QStringLiteral("incoming/") + name);
    }

    // Runs one spool file through the chain and files it.
    QCoro::Task<> fileMessage(QString path) { return queue.fileAll({std::move(path)}); }

    TestEnvironment env;
    CreateDB store;
    MailFiling filing{store, env.dir, env.setup};
    SenderLists lists{store};
    ResearcherPanes panes;
    WordFilter words;
    DnsblCheck dnsbl;
    TokenCounts tokenCounts;
    Filter filter;
    FilingQueue queue;
};

} // namespace postwarden::test
