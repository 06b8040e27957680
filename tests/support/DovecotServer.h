#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace postwarden::test {

// A real POP3 server for tests and benchmarks: Debian's dovecot, started in a temporary
// directory on a free loopback port, with one passwd-file user and a maildir. Messages are
// loaded in order and keep a label, so a test can see which ones are still on the server.
// dovecot's login process refuses to run as root; as root it runs as the dovenull and dovecot
// users, otherwise everything runs as the calling user.
class DovecotServer final {
  public:
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    static QString executable() { return QStringLiteral("/usr/sbin/dovecot"); }
    static bool isInstalled();

    // Before start(): TLS with this certificate and key, required for every login. The plain
    // port offers STLS; the implicit TLS port listens too.
    void useTls(const QString& certificatePath, const QString& keyPath, quint16 implicitTlsPort);
    quint16 tlsPort() const { return m_tlsPort; }
    // Before start(): log in with OAuth2 access tokens only, through SASL `mechanisms`
    // ("xoauth2 oauthbearer"), each checked by token introspection (RFC 7662) at `introspectionUrl`.
    void useOAuth2(const QString& introspectionUrl, const QString& mechanisms);
    // Before start(): listen on this loopback address and port (a well-known port needs root)
    // instead of a free port on 127.0.0.1.
    void listenOn(const QString& address, quint16 port);

    // Starts dovecot and waits until it answers. False, with errorText(), when it does not.
    bool start();
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    QString host() const { return m_host; }
    QString user() const { return QStringLiteral("alice"); }
    QString password() const { return QStringLiteral("wonderland-7"); }
    QString errorText() const { return m_error; }
    QString logText() const;

    // Puts one message (LF or CR LF line ends) at the end of the mailbox.
    void addMessage(const QByteArray& content, const QString& label = {});
    // Loads corpus messages: `count` files of a corpus folder ("ham", "spam") from `first` on,
    // in name order, labelled with their corpus path. Returns how many were loaded.
    int addCorpus(const QString& folder, int count, int first = 0);

    // Labels of the messages still on the server, in mailbox order.
    QStringList remaining() const;
    QStringList labels() const { return m_labels; }

    // The server's answers to RETR 1..n as sent, read by a plain client that deletes nothing.
    QList<QByteArray> retrAnswers() const;

  private:
    QString maildir() const;
    QString writeConfig() const;

    QTemporaryDir m_temp;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QStringList m_labels;
    QString m_certificate;
    QString m_key;
    quint16 m_tlsPort = 0;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_fixedPort = 0;
    QString m_introspectionUrl;
    QString m_oauthMechanisms;
};

} // namespace postwarden::test
