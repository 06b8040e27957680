#include "support/RetrievalRig.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace postwarden::test {

namespace {
QCoro::Task<> runPoll(UpstreamPoll* poller, bool* result, bool* finished) {
    *result = co_await poller->pollUpstream();
    *finished = true;
}

QCoro::Task<> record(RetrievalRig* rig, QString path) {
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    file.close();
    QFile::remove(path);
    rig->filed.append({path, content, rig->storeHolds > 0});
    co_return;
}
} // namespace

RetrievalRig::RetrievalRig()
    : upstream(modUpstream::Parts{env.dir, env.log, env.setup, env.clock, monitor}),
      poller(UpstreamPoll::Parts{upstream, env.boxes, env.polling}) {
    QDir().mkpath(env.dir.spoolFolder());
    upstream.filterMessage = [this](QString path) { return record(this, std::move(path)); };
    upstream.holdStore = [this] {
        ++storeHolds;
        ++storeHoldsTaken;
        return std::shared_ptr<void>(nullptr, [this](void*) { --storeHolds; });
    };
    upstream.showStatus = [this](const QString& text) { statusLines.append(text); };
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
    runPoll(&poller, &lastResult, &finished);
    if (!finished)
        ended.wait(timeoutMs);
    return finished;
}

QStringList RetrievalRig::spoolFiles() const {
    return QDir(env.dir.spoolFolder()).entryList(QDir::Files, QDir::Name);
}

} // namespace postwarden::test
