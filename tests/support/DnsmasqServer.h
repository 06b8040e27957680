#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace postwarden::test {

// Debian's dnsmasq on a free loopback port, answering for a few chosen names and nothing
// else: every other name under its local domains is answered "no such name".
class DnsmasqServer final {
  public:
    DnsmasqServer() = default;
    ~DnsmasqServer();
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    // Each record is "name,address". Each forward is "domain,port": queries under the domain go
    // on to a name server on that loopback port. Returns false (with the reason in error()) when
    // it cannot be started.
    bool start(const QStringList& records, const QStringList& localDomains, const QStringList& forwards = {});
    void stop();

    QHostAddress address() const { return QHostAddress(QHostAddress::LocalHost); }
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }

    static bool available();

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace postwarden::test
