// Peak memory of the real postwarden executable while its local POP3 server answers TOP on a
// 200 MB stored message: once with no body line, once with every line. The program starts in a
// program directory of its own (offscreen, with the message filed as accepted mail), settles,
// and its resident set is read as idle; then the peak is reset and a client of this program
// reads both answers to their end. The growth of the peak over idle must stay within 64 MB, and
// the whole answer must be the stored message, byte for byte.
//
//   bench_memory_top

#include "ProcessMemory.h"
#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <cstdio>

using namespace postwarden;
using namespace postwarden::bench;
using namespace postwarden::test;

namespace {

constexpr qint64 allowedGrowth = 64 * megabyte;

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

// The spool file of a 200 MB message of ordinary lines: the server's status line, the
// message and the terminating line.
QByteArray largeSpoolFile() {
    QByteArray file =
        "+OK message follows\r\nFrom: bench@example.com\r\nTo: user@example.com\r\nSubject: a large "
        "message\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
    const QByteArray line = QByteArray(76, 'y') + "\r\n";
    file.reserve(200 * megabyte + 2 * line.size());
    while (file.size() < 200 * megabyte)
        file += line;
    return file + ".\r\n";
}

// One line of the server's answer, waiting at most `ms`.
QByteArray readLine(QTcpSocket& socket, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!socket.canReadLine() && !deadline.hasExpired())
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return socket.readLine();
}

// Sends a command whose answer is one line; true when it is +OK.
bool command(QTcpSocket& socket, const QByteArray& text) {
    socket.write(text + "\r\n");
    socket.flush();
    return readLine(socket).startsWith("+OK");
}

// Reads a multi-line answer to its terminating line; the bytes after the status line, or
// nothing when the answer was -ERR or did not end within `ms`.
QByteArray readAnswer(QTcpSocket& socket, int ms) {
    const QByteArray status = readLine(socket);
    if (!status.startsWith("+OK"))
        return {};
    QByteArray body;
    QDeadlineTimer deadline(ms);
    while (!body.endsWith("\r\n.\r\n") && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        body += socket.readAll();
    }
    return body.endsWith("\r\n.\r\n") ? body : QByteArray();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestEnvironment env;
    const QString exe = env.path(QStringLiteral("postwarden"));
    const QDir built(QStringLiteral(POSTWARDEN_BINARY_DIR "/src"));
    QFile::copy(built.filePath(QStringLiteral("postwarden")), exe);
    for (const QString& name : built.entryList({QStringLiteral("*.txt")}, QDir::Files))
        QFile::copy(built.filePath(name), env.path(name));
    AppConfig config;
    // A server that is not there: the start-up poll fails at once and fetches nothing.
    config.pop3Server = QStringLiteral("127.0.0.1");
    config.pop3UpstreamPort = QString::number(PeerProcess::freePort());
    config.userName = QStringLiteral("ann");
    config.password = QStringLiteral("bench secret");
    const quint16 localPort = PeerProcess::freePort();
    config.pop3LocalPort = QString::number(localPort);
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 30;
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));

    const QByteArray spooled = largeSpoolFile();
    {
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        MailFiling filing(store, env.dir, env.setup);
        store.openDatabase();
        env.writeFile(QStringLiteral("incoming/large.txt"), spooled);
        QString path = env.path(QStringLiteral("incoming/large.txt"));
        if (!filing.fileMessage(CreateDB::MessageTable::ValidEmail, QStringLiteral("bench@example.com"), {},
                                QStringLiteral("a large message"), QStringLiteral("2024-01-01 10:00"),
                                QString::number(spooled.size()), path)) {
            std::printf("the message could not be filed\n");
            return 1;
        }
    }
    const QByteArray message = spooled.mid(spooled.indexOf("\r\n") + 2);
    const QByteArray headers = message.left(message.indexOf("\r\n\r\n") + 4);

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
    QDeadlineTimer started(60000);
    while (!env.logText().contains("Program start.") && !started.hasExpired())
        QThread::msleep(200);
    QThread::sleep(5);

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), localPort);
    const bool loggedIn = client.waitForConnected(10000) && readLine(client).startsWith("+OK") &&
                          command(client, "USER ann") && command(client, "PASS bench secret");
    const qint64 idle = figureOf(pid, "VmRSS:");
    resetPeakOf(pid);

    client.write("TOP 1 0\r\n");
    const QByteArray top0 = readAnswer(client, 60000);
    client.write("TOP 1 100000000\r\n");
    const QByteArray topAll = readAnswer(client, 300000);
    const qint64 peak = figureOf(pid, "VmHWM:");
    command(client, "QUIT");
    client.disconnectFromHost();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    program.waitForFinished(30000);

    // The answers are dot-stuffed already as stored; the message has no line starting with a dot.
    const bool headersRight = top0 == headers + ".\r\n";
    const bool wholeRight = topAll == message;
    const qint64 growth = peak - idle;
    std::printf("postwarden executable, TOP on a 200 MB stored message (no body line, then every line):\n"
                "  idle %.1f MB, peak %.1f MB, growth %.1f MB (allowed %.0f MB); answers %s\n",
                double(idle) / megabyte, double(peak) / megabyte, double(growth) / megabyte,
                double(allowedGrowth) / megabyte,
                loggedIn && headersRight && wholeRight ? "as stored" : "NOT as stored or missing");
    return loggedIn && idle > 0 && peak > 0 && growth <= allowedGrowth && headersRight && wholeRight ? 0 : 1;
}
