// Peak memory of the local servers with large input, each row measured from an idle start:
//  - a 30 MB stored message served by RETR to a client that reads it slowly;
//  - a 200 MB stored message served by TOP with a line count beyond its end (the whole
//    message), to a client that reads it slowly;
//  - the relay, when the upstream SMTP server stops reading and the client keeps sending
//    (as much as it can, up to 200 MB), and what the relay still holds after the client closed.
// Target: peak RSS at most 64 MB above idle for each row.

#include "servers/modDownstream.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <cstdio>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString python = QStringLiteral("/usr/bin/python3");

qint64 statusKilobytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak to the current size, so that a row measures only itself.
qint64 idleMegabytes() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKilobytes("VmRSS:") / 1024;
}

qint64 peakMegabytes() {
    return statusKilobytes("VmHWM:") / 1024;
}

// A POP3 client that sends the command given (RETR 1, TOP 1 n) and reads the answer 64 KB at a
// time, a little slowly.
const QString slowReader =
    QStringLiteral("import socket,sys,time\n"
                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                   "f = s.makefile('rb')\n"
                   "f.readline()\n"
                   "s.sendall(b'USER bench\\r\\nPASS pw\\r\\n' + sys.argv[2].encode() + b'\\r\\n')\n"
                   "f.readline(); f.readline(); f.readline()\n"
                   "total = 0\n"
                   "while True:\n"
                   "    part = f.read1(65536)\n"
                   "    if not part: break\n"
                   "    total += len(part)\n"
                   "    if part.endswith(b'\\r\\n.\\r\\n'): break\n"
                   "    time.sleep(0.0005)\n"
                   "s.sendall(b'QUIT\\r\\n'); f.readline()\n"
                   "print(total)\n");

// An SMTP server that greets and then never reads.
const QString deafServer =
    QStringLiteral("import socket,sys,time\n"
                   "l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                   "l.bind(('127.0.0.1', int(sys.argv[1]))); l.listen(1)\n"
                   "print('ready', flush=True)\n"
                   "c, _ = l.accept(); c.sendall(b'220 deaf ESMTP\\r\\n')\n"
                   "time.sleep(600)\n");

// A client that sends up to 200 MB of message text and stops when the relay stops taking it.
const QString floodingClient =
    QStringLiteral("import socket,sys\n"
                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                   "s.recv(100)\n"
                   "s.settimeout(3)\n"
                   "line = b'x' * 998 + b'\\r\\n'\n"
                   "chunk = line * 1024\n"
                   "sent = 0\n"
                   "try:\n"
                   "    while sent < 200 * 1024 * 1024:\n"
                   "        sent += s.send(chunk)\n"
                   "except socket.timeout:\n"
                   "    pass\n"
                   "print(sent)\n"
                   "s.close()\n");

// Serves `command` on a stored message of `size` bytes to the slow reader.
bool servedRow(TestEnvironment& env, qint64 size, const QString& command, const char* label) {
    const QString path = env.path(QStringLiteral("big.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("+OK big\r\nSubject: big\r\n\r\n");
        const QByteArray line = QByteArray(76, 'b') + "\r\n";
        QByteArray block;
        for (int i = 0; i < 8192; ++i)
            block += line;
        while (file.size() < size)
            file.write(block);
        file.write(".\r\n");
    }
    MemoryMailbox mailbox;
    RecordingTrust trust;
    mailbox.add(size, path);
    env.setup.config.userName = QStringLiteral("bench");
    env.setup.config.password = QStringLiteral("pw");
    env.setup.config.pop3LocalPort = QString::number(PeerProcess::freePort());
    env.setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    modDownstream servers({env.setup.config, env.log, mailbox, trust});
    servers.startDownstreamListen();
    const qint64 idle = idleMegabytes();
    const auto run = PeerProcess::run(
        python, {QStringLiteral("-c"), slowReader, env.setup.config.pop3LocalPort, command}, 600000);
    const qint64 peak = peakMegabytes();
    QFile::remove(path);
    if (!run.finished || run.exitCode != 0 || run.out.trimmed().toLongLong() < size - 64) {
        std::fprintf(stderr, "reader failed: %s %s\n", run.out.constData(), run.err.constData());
        return false;
    }
    std::printf("%s: %lld MB sent; idle %lld MB, peak %lld MB, %+lld MB (target <= +64)\n", label,
                run.out.trimmed().toLongLong() / (1024 * 1024), static_cast<long long>(idle),
                static_cast<long long>(peak), static_cast<long long>(peak - idle));
    return peak - idle <= 64;
}

bool relayRow(TestEnvironment& env) {
    MemoryMailbox mailbox;
    RecordingTrust trust;
    const quint16 upstreamPort = PeerProcess::freePort();
    PeerProcess deaf;
    if (!deaf.start(python, {QStringLiteral("-c"), deafServer, QString::number(upstreamPort)}, "ready"))
        return false;
    env.setup.config.smtpServer = QStringLiteral("127.0.0.1");
    env.setup.config.smtpUpstreamPort = QString::number(upstreamPort);
    env.setup.config.smtpLocalPort = QString::number(PeerProcess::freePort());
    env.setup.config.pop3LocalPort = QString::number(PeerProcess::freePort());
    modDownstream servers({env.setup.config, env.log, mailbox, trust});
    servers.startDownstreamListen();
    const qint64 idle = idleMegabytes();
    const auto run = PeerProcess::run(
        python, {QStringLiteral("-c"), floodingClient, env.setup.config.smtpLocalPort}, 300000);
    const qint64 peak = peakMegabytes();
    if (!run.finished || run.exitCode != 0) {
        std::fprintf(stderr, "client failed: %s %s\n", run.out.constData(), run.err.constData());
        return false;
    }
    // Let the relay see the close.
    QTest::qWait(500);
    const qint64 held = servers.relay().bufferedBytes();
    const qint64 after = statusKilobytes("VmRSS:") / 1024;
    std::printf("relay, server not reading: client got %lld MB through; idle %lld MB, peak %lld MB, %+lld MB "
                "(target <= +64); after the client closed %lld MB, %lld KB queued\n",
                run.out.trimmed().toLongLong() / (1024 * 1024), static_cast<long long>(idle),
                static_cast<long long>(peak), static_cast<long long>(peak - idle),
                static_cast<long long>(after), static_cast<long long>(held / 1024));
    return peak - idle <= 64;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestEnvironment env;
    const bool retr =
        servedRow(env, 30 * 1024 * 1024, QStringLiteral("RETR 1"), "RETR of a 30 MB stored message");
    const bool top = servedRow(env, 200 * 1024 * 1024, QStringLiteral("TOP 1 999999999"),
                               "TOP of a 200 MB stored message, every line");
    const bool relay = relayRow(env);
    std::fflush(stdout);
    return retr && top && relay ? 0 : 1;
}
