#include "support/DnsmasqServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QUdpSocket>

namespace postwarden::test {

namespace {
const QString dnsmasqPath = QStringLiteral("/usr/sbin/dnsmasq");

quint16 freeUdpPort() {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.localPort();
}
} // namespace

bool DnsmasqServer::available() {
    return QFile::exists(dnsmasqPath);
}

DnsmasqServer::~DnsmasqServer() {
    stop();
}

bool DnsmasqServer::start(const QStringList& records, const QStringList& localDomains,
                          const QStringList& forwards) {
    stop();
    if (!available()) {
        m_error = QStringLiteral("dnsmasq is not installed");
        return false;
    }
    // A port taken between the probe and the start makes dnsmasq exit; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeUdpPort();
        QStringList args{QStringLiteral("--keep-in-foreground"),
                         QStringLiteral("--log-facility=-"),
                         QStringLiteral("--conf-file=/dev/null"),
                         QStringLiteral("--no-resolv"),
                         QStringLiteral("--no-hosts"),
                         QStringLiteral("--no-poll"),
                         QStringLiteral("--bind-interfaces"),
                         QStringLiteral("--listen-address=127.0.0.1"),
                         QStringLiteral("--except-interface=nonexistent0"),
                         QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("dnsmasq.pid")),
                         QStringLiteral("--port=%1").arg(m_port)};
        for (const QString& r : records)
            args << QStringLiteral("--host-record=") + r;
        for (const QString& d : localDomains)
            args << QStringLiteral("--local=/%1/").arg(d);
        for (const QString& f : forwards) {
            const QStringList parts = f.split(QLatin1Char(','));
            args << QStringLiteral("--server=/%1/127.0.0.1#%2").arg(parts.value(0), parts.value(1));
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(dnsmasqPath, args);
        if (!m_process->waitForStarted(5000)) {
            m_error = m_process->errorString();
            continue;
        }
        QByteArray output;
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            m_process->waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
            output += m_process->readAll();
            if (output.contains("started"))
                return true;
        }
        m_error = QString::fromLocal8Bit(output);
        stop();
    }
    return false;
}

void DnsmasqServer::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

} // namespace postwarden::test
