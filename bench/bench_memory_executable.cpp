// Peak memory of the real postwarden executable while it fetches and files very large
// messages from dovecot: one 200 MB message of ordinary lines and one holding a single 50 MB
// line. The program starts in a program directory of its own (offscreen, with a store and
// settings ready), settles, and its resident set is read as idle; then the two messages are
// put on the server, the peak is reset, and the next poll fetches, filters and files both. The
// growth of the peak over idle must stay within 64 MB, and each stored copy must be the
// server's message byte for byte.
//
//   bench_memory_executable

#include "ProcessMemory.h"
#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <cstdio>

using namespace postwarden;
using namespace postwarden::bench;
using namespace postwarden::test;

namespace {

constexpr qint64 allowedGrowth = 64 * megabyte;

QByteArray oneLongLine(qint64 size) {
    return "From: bench@example.com\r\nTo: user@example.com\r\nSubject: one long line\r\nDate: Mon, 1 Jan "
           "2024 10:00:00 +0000\r\n\r\n" +
           QByteArray(size, 'x') + "\r\n";
}

QByteArray manyLines(qint64 size) {
    QByteArray message =
        "From: bench@example.com\r\nTo: user@example.com\r\nSubject: a large message\r\nDate: "
        "Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
    const QByteArray line = QByteArray(76, 'y') + "\r\n";
    message.reserve(size + line.size());
    while (message.size() < size)
        message += line;
    return message;
}

// A figure of /proc/<pid>/status, in bytes.
qint64 figureOf(qint64 pid, const char* name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakOf(qint64 pid) {
    QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The stored copy of a message: the server's answer, its status line first, the message, and
// the terminating line.
bool storedAsSent(const QString& path, const QByteArray& message) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray status = file.readLine();
    return status.startsWith("+OK") && file.readAll() == message + ".\r\n";
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (!DovecotServer::isInstalled()) {
        std::printf("dovecot is not installed; scripts/setup.sh installs it\n");
        return 1;
    }
    DovecotServer dovecot;
    if (!dovecot.start()) {
        std::printf("dovecot did not start: %s\n", qPrintable(dovecot.errorText()));
        return 1;
    }

    TestEnvironment env;
    const QString exe = env.path(QStringLiteral("postwarden"));
    const QDir built(QStringLiteral(POSTWARDEN_BINARY_DIR "/src"));
    QFile::copy(built.filePath(QStringLiteral("postwarden")), exe);
    for (const QString& name : built.entryList({QStringLiteral("*.txt")}, QDir::Files))
        QFile::copy(built.filePath(name), env.path(name));
    AppConfig config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 1;
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));
    {
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        store.openDatabase();
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    if (!program.waitForStarted(10000)) {
        std::printf("postwarden did not start\n");
        return 1;
    }
    const qint64 pid = program.processId();
    // Start-up, with its first poll of the empty mailbox, then a few quiet seconds.
    QDeadlineTimer started(60000);
    while (!env.logText().contains("Program start.") && !started.hasExpired())
        QThread::msleep(200);
    QThread::sleep(5);
    const qint64 idle = figureOf(pid, "VmRSS:");

    const QByteArray large = manyLines(200 * megabyte);
    const QByteArray longLine = oneLongLine(50 * megabyte);
    dovecot.addMessage(large, QStringLiteral("200 MB"));
    dovecot.addMessage(longLine, QStringLiteral("50 MB line"));
    resetPeakOf(pid);

    // The next tick of the one-minute timer polls; filing ends with both stored files in the
    // program directory and the spool folder empty.
    QDeadlineTimer done(300000);
    QStringList stored;
    for (;;) {
        stored.clear();
        for (const QFileInfo& info :
             QDir(env.dir.path()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files))
            if (info.size() > 40 * megabyte)
                stored << info.absoluteFilePath();
        const bool spoolEmpty = QDir(env.dir.spoolFolder()).entryList(QDir::Files).isEmpty();
        if ((stored.size() == 2 && spoolEmpty && dovecot.remaining().isEmpty()) || done.hasExpired())
            break;
        QThread::msleep(500);
    }
    const qint64 peak = figureOf(pid, "VmHWM:");
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    program.waitForFinished(30000);

    bool identical = stored.size() == 2;
    for (const QString& path : stored)
        identical = identical && (storedAsSent(path, large) || storedAsSent(path, longLine));
    const qint64 growth = peak - idle;
    std::printf("postwarden executable, 200 MB message and 50 MB line fetched and filed:\n"
                "  idle %.1f MB, peak %.1f MB, growth %.1f MB (allowed %.0f MB); stored copies %s\n",
                double(idle) / megabyte, double(peak) / megabyte, double(growth) / megabyte,
                double(allowedGrowth) / megabyte, identical ? "byte-identical" : "NOT identical or missing");
    return idle > 0 && peak > 0 && growth <= allowedGrowth && identical ? 0 : 1;
}
