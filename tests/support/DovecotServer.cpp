#include "support/DovecotServer.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace postwarden::test {

namespace {
bool runningAsRoot() {
    return ::geteuid() == 0;
}

QString currentUserName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// The maildir belongs to the user dovecot reads it as.
void giveToMailUser(const QString& path) {
    if (!runningAsRoot())
        return;
    if (const passwd* pw = ::getpwnam("dovecot"))
        (void)::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// One line of a blocking test client; empty when nothing comes in time.
QByteArray readLine(QTcpSocket& socket) {
    const QDeadlineTimer deadline(10000);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return socket.readLine();
}
} // namespace

DovecotServer::DovecotServer() {
    // dovecot's own users must be able to reach the maildir and the sockets.
    ::chmod(QFile::encodeName(m_temp.path()).constData(), 0755);
    const QString box = maildir();
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
        QDir().mkpath(box + QLatin1String(sub));
        giveToMailUser(box + QLatin1String(sub));
    }
    giveToMailUser(m_temp.filePath(QStringLiteral("home")));
    QDir().mkpath(m_temp.filePath(QStringLiteral("run")));
    QDir().mkpath(m_temp.filePath(QStringLiteral("state")));
}

DovecotServer::~DovecotServer() {
    stop();
}

bool DovecotServer::isInstalled() {
    return QFileInfo(executable()).isExecutable();
}

QString DovecotServer::maildir() const {
    return m_temp.filePath(QStringLiteral("home/Maildir"));
}

QString DovecotServer::logText() const {
    QFile file(m_temp.filePath(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QString DovecotServer::writeConfig() const {
    const QString base = m_temp.path();
    const QString loginUser = runningAsRoot() ? QStringLiteral("dovenull") : currentUserName();
    const QString internalUser = runningAsRoot() ? QStringLiteral("dovecot") : currentUserName();
    const QString mailUser = runningAsRoot() ? QStringLiteral("dovecot") : currentUserName();

    QFile passwd(base + QStringLiteral("/passwd"));
    if (passwd.open(QIODevice::WriteOnly | QIODevice::Truncate))
        passwd.write(
            (user() + QStringLiteral(":{PLAIN}") + password() + QStringLiteral("::::::\n")).toUtf8());
    passwd.close();
    ::chmod(QFile::encodeName(passwd.fileName()).constData(), 0644);

    QString config = QStringLiteral(R"(protocols = pop3
listen = @HOST@
base_dir = @BASE@/run
state_dir = @BASE@/state
instance_name = postwarden-test-@PORT@
log_path = @BASE@/dovecot.log
@SSL@
auth_mechanisms = @MECHANISMS@
# A wrong password is answered at once, however many the tests try in a row.
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
default_login_user = @LOGIN@
default_internal_user = @INTERNAL@
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:@BASE@/home/Maildir
pop3_uidl_format = %08Xu%08Xv
@PASSDB@
userdb {
  driver = static
  args = uid=@MAIL@ gid=@MAIL@ home=@BASE@/home
}
service pop3-login {
  inet_listener pop3 {
    address = @HOST@
    port = @PORT@
  }
  inet_listener pop3s {
    address = @HOST@
    port = @TLSPORT@
  }
  chroot =
}
service anvil {
  chroot =
}
)");
    const QString ssl = m_certificate.isEmpty()
                            ? QStringLiteral("ssl = no\ndisable_plaintext_auth = no")
                            : QStringLiteral("ssl = required\nssl_cert = <%1\nssl_key = <%2\n"
                                             "disable_plaintext_auth = yes")
                                  .arg(m_certificate, m_key);
    QString passdb = QStringLiteral(
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u @BASE@/passwd\n}");
    if (!m_introspectionUrl.isEmpty()) {
        QFile oauth(base + QStringLiteral("/oauth2.conf"));
        if (oauth.open(QIODevice::WriteOnly | QIODevice::Truncate))
            oauth.write(QStringLiteral(
                            "introspection_mode = post\nintrospection_url = %1\nforce_introspection = yes\n"
                            "username_attribute = username\nactive_attribute = active\nactive_value = true\n")
                            .arg(m_introspectionUrl)
                            .toUtf8());
        oauth.close();
        ::chmod(QFile::encodeName(oauth.fileName()).constData(), 0644);
        passdb =
            QStringLiteral("auth_verbose = yes\npassdb {\n  driver = oauth2\n  args = @BASE@/oauth2.conf\n}");
    }
    config.replace(QStringLiteral("@PASSDB@"), passdb)
        .replace(QStringLiteral("@MECHANISMS@"),
                 m_oauthMechanisms.isEmpty() ? QStringLiteral("plain") : m_oauthMechanisms);
    config.replace(QStringLiteral("@SSL@"), ssl)
        .replace(QStringLiteral("@TLSPORT@"), QString::number(m_tlsPort))
        .replace(QStringLiteral("@BASE@"), base)
        .replace(QStringLiteral("@PORT@"), QString::number(m_port))
        .replace(QStringLiteral("@HOST@"), m_host)
        .replace(QStringLiteral("@LOGIN@"), loginUser)
        .replace(QStringLiteral("@INTERNAL@"), internalUser)
        .replace(QStringLiteral("@MAIL@"), mailUser);
    const QString path = base + QStringLiteral("/dovecot.conf");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(config.toUtf8());
    return path;
}

void DovecotServer::useOAuth2(const QString& introspectionUrl, const QString& mechanisms) {
    m_introspectionUrl = introspectionUrl;
    m_oauthMechanisms = mechanisms;
}

void DovecotServer::listenOn(const QString& address, quint16 port) {
    m_host = address;
    m_fixedPort = port;
}

void DovecotServer::useTls(const QString& certificatePath, const QString& keyPath, quint16 implicitTlsPort) {
    m_certificate = certificatePath;
    m_key = keyPath;
    m_tlsPort = implicitTlsPort;
}

bool DovecotServer::start() {
    if (!isInstalled()) {
        m_error = QStringLiteral("dovecot is not installed (scripts/setup.sh installs dovecot-pop3d)");
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        stop();
        m_port = m_fixedPort ? m_fixedPort : freeLoopbackPort();
        const QString config = writeConfig();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(executable(), {QStringLiteral("-F"), QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            continue;
        }
        // Up when the greeting comes.
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(host(), m_port);
            if (probe.waitForConnected(1000) && readLine(probe).startsWith("+OK"))
                return true;
            QThread::msleep(50);
        }
        m_error = QStringLiteral("dovecot did not answer: ") + QString::fromLocal8Bit(m_process.readAll()) +
                  logText();
    }
    stop();
    return false;
}

void DovecotServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DovecotServer::isRunning() const {
    return m_process.state() == QProcess::Running;
}

void DovecotServer::addMessage(const QByteArray& content, const QString& label) {
    const int number = int(m_labels.size()) + 1;
    m_labels.append(label.isEmpty() ? QString::number(number) : label);
    // dovecot numbers new maildir files in the order of the time stamp their names begin with.
    const QString name = QStringLiteral("%1.M%2P1.postwarden-test:2,").arg(1000000000 + number).arg(number);
    const QString tmp = maildir() + QStringLiteral("/tmp/") + name;
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(content);
    file.close();
    giveToMailUser(tmp);
    QFile::rename(tmp, maildir() + QStringLiteral("/cur/") + name);
}

int DovecotServer::addCorpus(const QString& folder, int count, int first) {
    const QDir dir(corpusDir() + QLatin1Char('/') + folder);
    const QStringList names = dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    int loaded = 0;
    for (int i = first; i < names.size() && loaded < count; ++i, ++loaded) {
        QFile file(dir.filePath(names.at(i)));
        if (!file.open(QIODevice::ReadOnly))
            break;
        addMessage(file.readAll(), folder + QLatin1Char('/') + names.at(i));
    }
    return loaded;
}

QStringList DovecotServer::remaining() const {
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.M"));
    QList<int> numbers;
    for (const char* sub : {"/cur", "/new"}) {
        const QDir dir(maildir() + QLatin1String(sub));
        for (const QString& name : dir.entryList(QDir::Files)) {
            const auto match = numbered.match(name);
            if (match.hasMatch())
                numbers.append(match.captured(1).toInt() - 1000000000);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    QStringList out;
    for (int n : numbers) {
        if (n >= 1 && n <= m_labels.size())
            out.append(m_labels.at(n - 1));
    }
    return out;
}

QList<QByteArray> DovecotServer::retrAnswers() const {
    QList<QByteArray> answers;
    QTcpSocket socket;
    socket.connectToHost(host(), m_port);
    if (!socket.waitForConnected(10000))
        return answers;
    const auto command = [&](const QByteArray& line) {
        socket.write(line + "\r\n");
        socket.waitForBytesWritten(10000);
        return readLine(socket);
    };
    readLine(socket);
    command("USER " + user().toUtf8());
    command("PASS " + password().toUtf8());
    const QByteArray stat = command("STAT");
    const int count = stat.split(' ').value(1).toInt();
    for (int n = 1; n <= count; ++n) {
        QByteArray answer = command("RETR " + QByteArray::number(n));
        if (!answer.startsWith("+OK"))
            break;
        for (;;) {
            const QByteArray line = readLine(socket);
            if (line.isEmpty())
                return answers;
            answer += line;
            if (line == ".\r\n")
                break;
        }
        answers.append(answer);
    }
    command("QUIT");
    return answers;
}

} // namespace postwarden::test
