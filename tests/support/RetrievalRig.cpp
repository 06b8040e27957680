#include "support/RetrievalRig.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace postwarden::test {

namespace {
void record(RetrievalRig* rig, const QString& path) {
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    file.close();
    QFile::remove(path);
    rig->filed.append({path, content});
}

QCoro::Task<> runPoll(RetrievalRig* rig, bool* finished) {
    rig->last = co_await rig->poller.pollUpstream();
    rig->lastResult = rig->last.inOrder;
    // The spool files the program would hand to its filing queue now.
    if (rig->last.fileNow && rig->last.fetched) {
        for (const QString& path : rig->last.spooled)
            record(rig, path);
        rig->statusLines.append(QStringLiteral("Finished with email queue."));
    }
    *finished = true;
}
} // namespace

RetrievalRig::RetrievalRig()
    : upstream(modUpstream::Parts{env.dir, env.log, env.setup, env.clock, monitor}),
      poller(UpstreamPoll::Parts{upstream, env.boxes, env.polling}) {
    QDir().mkpath(env.dir.spoolFolder());
    QObject::connect(&poller, &UpstreamPoll::endProgram, [this] { ++endedAtOnce; });
}

void RetrievalRig::useServer(const QString& host, quint16 port, const QString& user, const QString& password,
                             double maxNewEmails) {
    AppConfig& config = env.setup.config;
    config.pop3Server = host;
    config.pop3UpstreamPort = QString::number(port);
    config.userName = user;
    config.password = password;
    config.maxNewEmails = maxNewEmails;
}

void RetrievalRig::useShortDeadlines(int replyMs) {
    using std::chrono::milliseconds;
    upstream.setDeadlines(
        {milliseconds(1000), milliseconds(1000), milliseconds(replyMs), milliseconds(1000)});
}

bool RetrievalRig::poll(int timeoutMs) {
    bool finished = false;
    QSignalSpy ended(&upstream, &modUpstream::finished);
    runPoll(this, &finished);
    if (!finished)
        ended.wait(timeoutMs);
    return finished;
}

QStringList RetrievalRig::spoolFiles() const {
    return QDir(env.dir.spoolFolder()).entryList(QDir::Files, QDir::Name);
}

} // namespace postwarden::test
