#include "support/PeerProcess.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>

namespace postwarden::test {

PeerProcess::Outcome PeerProcess::run(const QString& program, const QStringList& arguments, int ms,
                                      const QByteArray& input) {
    Outcome outcome;
    QProcess process;
    QSignalSpy done(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        outcome.err = process.errorString().toUtf8();
        return outcome;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    // Reading as it comes keeps a talkative peer from filling its pipe.
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [&] { outcome.out += process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { outcome.err += process.readAllStandardError(); });
    if (done.isEmpty() && !done.wait(ms)) {
        process.kill();
        done.wait(5000);
        return outcome;
    }
    outcome.out += process.readAllStandardOutput();
    outcome.err += process.readAllStandardError();
    outcome.finished = process.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = process.exitCode();
    return outcome;
}

PeerProcess::Outcome PeerProcess::poplib(quint16 port, const QString& user, const QString& password,
                                         const QString& folder) {
    return run(QStringLiteral("/usr/bin/python3"),
               {testDataDir() + QStringLiteral("/servers/pop3_collect.py"), QStringLiteral("127.0.0.1"),
                QString::number(port), user, password, folder});
}

bool PeerProcess::start(const QString& program, const QStringList& arguments, const QByteArray& ready,
                        int ms) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    QByteArray& seen = m_startOutput;
    seen.clear();
    QSignalSpy output(&m_process, &QProcess::readyReadStandardOutput);
    QDeadlineTimer deadline(ms);
    while (!seen.contains(ready)) {
        seen += m_process.readAllStandardOutput();
        if (seen.contains(ready))
            break;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        output.wait(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

QString PeerProcess::startXvfb(const QString& screen) {
    // Xvfb writes the display number to the descriptor -displayfd names, here standard output
    // alone; its complaints about displays already taken go to standard error.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screen});
    if (!m_process.waitForStarted(10000))
        return {};
    QSignalSpy output(&m_process, &QProcess::readyReadStandardOutput);
    const QDeadlineTimer deadline(15000);
    m_startOutput.clear();
    while (!m_startOutput.contains('\n')) {
        m_startOutput += m_process.readAllStandardOutput();
        if (m_startOutput.contains('\n'))
            break;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return {};
        output.wait(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QByteArray number = m_startOutput.left(m_startOutput.indexOf('\n')).trimmed();
    bool isNumber = false;
    number.toUInt(&isNumber);
    return isNumber ? QLatin1Char(':') + QString::fromLatin1(number) : QString();
}

void PeerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    QSignalSpy done(&m_process, &QProcess::finished);
    m_process.terminate();
    if (!done.wait(5000)) {
        m_process.kill();
        done.wait(5000);
    }
}

quint16 PeerProcess::freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool PeerProcess::hasTool(const QString& program) {
    return QFileInfo(program).isExecutable() || !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace postwarden::test
