// poplib downloads the same messages from Postwarden's local POP3 server and from dovecot, in
// one run, for 1000 and 10,000 messages. Prints both times, the ratio and the cost per
// message. Target: within 1.5 times dovecot, and 10,000 messages no dearer per message than
// 1000.

#include "servers/StoreMailbox.h"
#include "servers/modDownstream.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/StoreFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");

QList<QByteArray> corpusMessages() {
    QList<QByteArray> messages;
    for (const QString folder : {QStringLiteral("ham"), QStringLiteral("spam")}) {
        const QDir dir(corpusDir() + QLatin1Char('/') + folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            messages.append(corpusFile(folder + QLatin1Char('/') + name));
    }
    return messages;
}

// Wall time of one poplib session that retrieves every message; -1 when it failed.
double collect(quint16 port, const QString& user, const QString& password, int expected) {
    QTemporaryDir out;
    QElapsedTimer timer;
    timer.start();
    const auto run = PeerProcess::run(python,
                                      {testDataDir() + QStringLiteral("/servers/pop3_collect.py"),
                                       QStringLiteral("127.0.0.1"), QString::number(port), user, password,
                                       out.path(), QStringLiteral("--discard")},
                                      600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!run.finished || run.exitCode != 0 ||
        !run.out.startsWith("STAT " + QByteArray::number(expected) + ' ')) {
        std::fprintf(stderr, "poplib failed: %s %s\n", run.out.constData(), run.err.constData());
        return -1;
    }
    return seconds;
}

bool measure(int count, const QList<QByteArray>& corpus) {
    DovecotServer dovecot;
    for (int i = 0; i < count; ++i)
        dovecot.addMessage(corpus.at(i % corpus.size()));
    if (!dovecot.start()) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(dovecot.errorText()));
        return false;
    }
    // Postwarden stores what dovecot answers to RETR, as retrieval does.
    const QList<QByteArray> answers = dovecot.retrAnswers();
    if (answers.size() != count) {
        std::fprintf(stderr, "dovecot gave %lld answers\n", static_cast<long long>(answers.size()));
        return false;
    }

    StoreFixture f;
    f.store.openDatabase();
    QSqlDatabase db = f.raw();
    db.transaction();
    for (int i = 0; i < count; ++i) {
        const QString path = f.env.path(QStringLiteral("%1.txt").arg(i + 1, 6, 10, QLatin1Char('0')));
        f.env.writeFile(QFileInfo(path).fileName(), answers.at(i));
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO ValidEmail (FromAddress, FromAlias, Topic, TimeDate, Size, URI) "
                           "VALUES ('a@example.org', '', 'bench', 'now', ?, ?)"));
        insert.addBindValue(double(answers.at(i).size()));
        insert.addBindValue(path);
        insert.exec();
    }
    db.commit();

    f.env.setup.config.userName = QStringLiteral("bench");
    f.env.setup.config.password = QStringLiteral("bench-pw");
    f.env.setup.config.pop3LocalPort = QString::number(PeerProcess::freePort());
    f.env.setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    StoreMailbox mailbox(f.store, f.filing, f.lists);
    modDownstream servers({f.env.setup.config, f.env.log, mailbox, mailbox});
    servers.startDownstreamListen();

    // Alternating runs, best of three each, so that neither side gets a warmer cache.
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double d = collect(dovecot.port(), dovecot.user(), dovecot.password(), count);
        const double p = collect(AppConfig::portNumber(f.env.setup.config.pop3LocalPort),
                                 QStringLiteral("bench"), QStringLiteral("bench-pw"), count);
        if (d < 0 || p < 0)
            return false;
        theirs = std::min(theirs, d);
        ours = std::min(ours, p);
    }
    std::printf("%6d messages: dovecot %.3f s (%.1f us/msg), Postwarden %.3f s (%.1f us/msg), ratio %.2f\n",
                count, theirs, theirs * 1e6 / count, ours, ours * 1e6 / count, ours / theirs);
    std::fflush(stdout);
    return true;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QList<QByteArray> corpus = corpusMessages();
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "no corpus at %s\n", qPrintable(corpusDir()));
        return 1;
    }
    for (const int count : {1000, 10000}) {
        if (!measure(count, corpus))
            return 1;
    }
    return 0;
}
