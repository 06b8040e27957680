// Real mail clients set up exactly as the readme tells the user: fetchmail, getmail6 and mpop
// collect the accepted mail from the local POP3 server, and so does neomutt in a terminal that
// the test makes (tmux); msmtp and neomutt (in batch mode) send through the local relay to a real
// SMTP server (aiosmtpd).

#include "servers/modDownstream.h"
#include "support/MailFiles.h"
#include "support/MemoryMailbox.h"
#include "support/PeerProcess.h"
#include "support/RecordingTrust.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString user = QStringLiteral("joe");
const QString password = QStringLiteral("s3cret");

// The stored file of a message: the status line, the lines dot-stuffed, the final dot.
QByteArray storedFile(const QByteArray& message) {
    QByteArray stored = "+OK message follows\r\n";
    for (const QByteArray& line : message.split('\n'))
        stored += (line.startsWith('.') ? "." : "") + line + "\r\n";
    return stored + ".\r\n";
}

// A message as the clients receive it: CR LF line ends, one line beginning with a dot.
QByteArray message(int n) {
    return "From: Sender " + QByteArray::number(n) + " <sender" + QByteArray::number(n) +
           "@example.net>\r\nTo: joe@example.org\r\nSubject: Message " + QByteArray::number(n) +
           "\r\nMessage-ID: <" + QByteArray::number(n) + "@example.net>\r\n\r\nLine one of message " +
           QByteArray::number(n) + ".\r\n.a line that begins with a dot\r\nThe end.\r\n";
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    // The clients refuse a file with a password that others may read.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// The body of a message (after the blank line), with LF line ends.
QByteArray bodyOf(QByteArray text) {
    text.replace("\r\n", "\n");
    return text.mid(text.indexOf("\n\n") + 2);
}

// The messages of an mbox as they were delivered: without the "From " line and the headers that
// neomutt adds when it writes a message (Status, Content-Length, Lines), with LF line ends.
QList<QByteArray> messagesOfMbox(const QByteArray& mbox) {
    QList<QByteArray> messages;
    bool inHeader = false;
    for (const QByteArray& line : mbox.split('\n')) {
        if (line.startsWith("From ") && (messages.isEmpty() || messages.last().endsWith("\n\n"))) {
            if (!messages.isEmpty())
                messages.last().chop(1); // the blank line that ends each message
            messages.append(QByteArray());
            inHeader = true;
            continue;
        }
        if (messages.isEmpty())
            return {"text before the first From line"};
        if (inHeader && (line.startsWith("Status: ") || line.startsWith("X-Status: ") ||
                         line.startsWith("Content-Length: ") || line.startsWith("Lines: ")))
            continue;
        if (line.isEmpty())
            inHeader = false;
        messages.last() += line + '\n';
    }
    if (!messages.isEmpty())
        messages.last().chop(2); // the final blank line, and the empty piece after the last LF
    return messages;
}

// A terminal for a client that needs one: a tmux server of its own, on a socket in a folder of its
// own (never the developer's server, and nothing left in /tmp), killed at the end.
class Terminal final {
  public:
    Terminal() = default;
    ~Terminal() {
        // Waits on the process itself: after a failed check QtTest no longer waits on signals,
        // and the server with the client in it must not outlive the test.
        QProcess kill;
        kill.start(QStringLiteral("tmux"), options() + QStringList{QStringLiteral("kill-server")});
        kill.waitForFinished(10000);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool start(const QStringList& command) {
        return tmux(QStringList{QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
                                QStringLiteral("200"), QStringLiteral("-y"), QStringLiteral("50")} +
                    command)
                   .exitCode == 0;
    }
    // Whether the program still runs (its session ends with it).
    bool running() { return tmux({QStringLiteral("has-session")}).exitCode == 0; }
    QByteArray screen() { return tmux({QStringLiteral("capture-pane"), QStringLiteral("-p")}).out; }

  private:
    // No configuration file: the developer's own must not change what the test sees.
    QStringList options() const {
        return {QStringLiteral("-S"), m_folder.filePath(QStringLiteral("tmux")), QStringLiteral("-f"),
                QStringLiteral("/dev/null")};
    }
    PeerProcess::Outcome tmux(const QStringList& arguments) {
        return PeerProcess::run(QStringLiteral("tmux"), options() + arguments, 15000);
    }
    QTemporaryDir m_folder;
};
} // namespace

class TestMailClients final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init();
    void cleanup();
    void collectsWithTheReadmeSettings_data();
    void collectsWithTheReadmeSettings();
    void collectsInATerminalWithTheReadmeSettings_data();
    void collectsInATerminalWithTheReadmeSettings();
    void sendsWithTheReadmeSettings_data();
    void sendsWithTheReadmeSettings();

  private:
    bool hasTool(const QString& program);
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<MemoryMailbox> mailbox;
    std::unique_ptr<RecordingTrust> trust;
    std::unique_ptr<modDownstream> servers;
    std::unique_ptr<QTemporaryDir> home;
    quint16 pop3Port = 0;
    quint16 smtpPort = 0;
    quint16 sinkPort = 0;
};

bool TestMailClients::hasTool(const QString& program) {
    if (PeerProcess::hasTool(program))
        return true;
    if (PeerProcess::inCI())
        qFatal("%s is missing", qPrintable(program));
    return false;
}

void TestMailClients::init() {
    env = std::make_unique<TestEnvironment>();
    mailbox = std::make_unique<MemoryMailbox>();
    trust = std::make_unique<RecordingTrust>();
    home = std::make_unique<QTemporaryDir>();
    auto& config = env->setup.config;
    config.userName = user;
    config.password = password;
    pop3Port = PeerProcess::freePort();
    smtpPort = PeerProcess::freePort();
    sinkPort = PeerProcess::freePort();
    config.pop3LocalPort = QString::number(pop3Port);
    config.smtpLocalPort = QString::number(smtpPort);
    config.smtpServer = QStringLiteral("127.0.0.1");
    config.smtpUpstreamPort = QString::number(sinkPort);
    for (int n = 1; n <= 3; ++n) {
        const QString name = QStringLiteral("m%1.txt").arg(n);
        env->writeFile(name, storedFile(message(n).replace("\r\n", "\n").chopped(1)));
        mailbox->add(0, env->path(name));
    }
    servers = std::make_unique<modDownstream>(modDownstream::Parts{config, env->log, *mailbox, *trust});
    servers->startDownstreamListen();
    QVERIFY(servers->pop3().isListening());
    QVERIFY(servers->relay().isListening());
    // The clients keep their state files in the home folder.
    qputenv("HOME", home->path().toUtf8());
}

void TestMailClients::cleanup() {
    servers.reset();
    mailbox.reset();
    trust.reset();
    env.reset();
    home.reset();
}

void TestMailClients::collectsWithTheReadmeSettings_data() {
    // Each client's settings as the readme gives them ("localhost", the POP3 port, no TLS), with
    // the test's own port, and where to put the mail ({OUT}) and leaving it on the server added.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("fetchmail") << QStringLiteral("fetchmail")
                               << QStringLiteral("poll localhost protocol pop3 port {PORT} user \"{USER}\"\n"
                                                 "  password \"{PASS}\" sslproto ''\n"
                                                 "  keep mda \"/bin/sh -c 'cat > {OUT}/$$.eml'\"\n")
                               << QStringList{QStringLiteral("-f"), QStringLiteral("{RC}"),
                                              QStringLiteral("--nodetach"), QStringLiteral("--nosyslog")};
    QTest::newRow("getmail6") << QStringLiteral("getmail")
                              << QStringLiteral("[retriever]\n"
                                                "type = SimplePOP3Retriever\n"
                                                "server = localhost\n"
                                                "port = {PORT}\n"
                                                "username = {USER}\n"
                                                "password = {PASS}\n"
                                                "[destination]\n"
                                                "type = MDA_external\n"
                                                "path = /bin/sh\n"
                                                "arguments = (\"-c\", \"cat > {OUT}/$$.eml\")\n"
                                                "allow_root_commands = true\n"
                                                "[options]\n"
                                                "delete = false\n")
                              << QStringList{QStringLiteral("--rcfile"), QStringLiteral("{RC}"),
                                             QStringLiteral("--getmaildir"), QStringLiteral("{HOME}")};
    QTest::newRow("mpop") << QStringLiteral("mpop")
                          << QStringLiteral("account default\n"
                                            "host localhost\n"
                                            "port {PORT}\n"
                                            "user {USER}\n"
                                            "password {PASS}\n"
                                            "tls off\n"
                                            "auth user\n"
                                            "keep on\n"
                                            "delivery maildir {OUT}\n")
                          << QStringList{QStringLiteral("-C"), QStringLiteral("{RC}"), QStringLiteral("-q")};
}

void TestMailClients::collectsWithTheReadmeSettings() {
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    if (!hasTool(program))
        QSKIP("the client is not installed");
    const QString out = home->filePath(QStringLiteral("out"));
    for (const char* sub : {"", "/new", "/cur", "/tmp"})
        QVERIFY(QDir().mkpath(out + QLatin1String(sub)));
    const QString rc = home->filePath(QStringLiteral("rc"));
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{PORT}"), QString::number(pop3Port))
            .replace(QStringLiteral("{USER}"), user)
            .replace(QStringLiteral("{PASS}"), password)
            .replace(QStringLiteral("{OUT}"), out)
            .replace(QStringLiteral("{RC}"), rc)
            .replace(QStringLiteral("{HOME}"), home->path());
    };
    writeFile(rc, fill(settings).toUtf8());
    for (QString& argument : arguments)
        argument = fill(argument);

    const auto run = PeerProcess::run(program, arguments);
    QVERIFY2(run.finished && run.exitCode == 0, (run.out + run.err).constData());
    // Every message arrives, its body whole (the clients add headers of their own and may
    // hand lines on with LF alone).
    QList<QByteArray> got = MailFiles::filesOf(out);
    for (const char* sub : {"/new", "/cur"})
        got += MailFiles::filesOf(out + QLatin1String(sub));
    QCOMPARE(got.size(), 3);
    for (int n = 1; n <= 3; ++n) {
        const QByteArray body = bodyOf(message(n));
        QVERIFY2(std::any_of(got.begin(), got.end(), [&](const QByteArray& m) { return bodyOf(m) == body; }),
                 body.constData());
    }
    // Kept on the server, as the settings say.
    for (const auto& entry : std::as_const(mailbox->entries))
        QVERIFY(QFile::exists(entry.record.uri));
}

void TestMailClients::collectsInATerminalWithTheReadmeSettings_data() {
    // neomutt's settings as the readme gives them, then what the test adds to act: fetch or copy
    // the mail into {MBOX} and quit. Without the one line the readme says it needs, neomutt
    // stops with `refusal` on its screen and nothing arrives.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QByteArray>("refusal");
    const QString fetch = QStringLiteral("set pop_host=\"pop://{USER}@localhost:{PORT}/\"\n"
                                         "set pop_pass=\"{PASS}\"\n"
                                         "set spoolfile=\"{MBOX}\"\n");
    const QString open = QStringLiteral("set spoolfile=\"pop://{USER}@localhost:{PORT}/\"\n"
                                        "set pop_pass=\"{PASS}\"\n");
    const QString plain = QStringLiteral("set ssl_force_tls=no\n");
    // Leaves the mail on the server, as the other clients' rows do.
    const QString fetchAndQuit = QStringLiteral("set pop_delete=no\npush \"<fetch-mail><quit>\"\n");
    const QString copyAndQuit =
        QStringLiteral("set confirmappend=no\n"
                       "push \"<tag-pattern>~A<enter><tag-prefix><copy-message>{MBOX}<enter><quit>\"\n");
    const QByteArray noTls = "Encrypted connection unavailable";
    QTest::newRow("fetch-mail into a local mbox") << fetch + plain << fetchAndQuit << QByteArray();
    QTest::newRow("pop:// as the spool folder") << open + plain << copyAndQuit << QByteArray();
    QTest::newRow("fetch-mail without ssl_force_tls=no")
        << fetch << QStringLiteral("set pop_delete=no\npush \"<fetch-mail>\"\n") << noTls;
    QTest::newRow("pop:// without ssl_force_tls=no") << open << QString() << noTls;
}

void TestMailClients::collectsInATerminalWithTheReadmeSettings() {
    QFETCH(QString, settings);
    QFETCH(QString, actions);
    QFETCH(QByteArray, refusal);
    if (!hasTool(QStringLiteral("neomutt")) || !hasTool(QStringLiteral("tmux")))
        QSKIP("neomutt or tmux is not installed");
    const QString mbox = home->filePath(QStringLiteral("spool"));
    writeFile(mbox, {});
    // neomutt asks to make its folder (~/Mail) at first start; a user says yes once.
    QVERIFY(QDir(home->path()).mkpath(QStringLiteral("Mail")));
    const QString rc = home->filePath(QStringLiteral("neomuttrc"));
    writeFile(rc, QString(settings + actions)
                      .replace(QStringLiteral("{PORT}"), QString::number(pop3Port))
                      .replace(QStringLiteral("{USER}"), user)
                      .replace(QStringLiteral("{PASS}"), password)
                      .replace(QStringLiteral("{MBOX}"), mbox)
                      .toUtf8());

    Terminal terminal;
    QVERIFY(terminal.start({QStringLiteral("neomutt"), QStringLiteral("-n"), QStringLiteral("-F"), rc}));
    QFile spool(mbox);
    if (!refusal.isEmpty()) {
        QTRY_VERIFY2_WITH_TIMEOUT(terminal.screen().contains(refusal), terminal.screen().constData(), 30000);
        QVERIFY(spool.open(QIODevice::ReadOnly));
        QCOMPARE(spool.readAll(), QByteArray());
        return;
    }
    // neomutt has quit once the mail is in the mbox.
    QTRY_VERIFY2_WITH_TIMEOUT(!terminal.running(), terminal.screen().constData(), 30000);
    QVERIFY(spool.open(QIODevice::ReadOnly));
    const QByteArray text = spool.readAll();
    QList<QByteArray> got = messagesOfMbox(text);
    std::sort(got.begin(), got.end());
    QList<QByteArray> delivered;
    for (int n = 1; n <= 3; ++n)
        delivered.append(message(n).replace("\r\n", "\n"));
    QCOMPARE(got, delivered);
    // Left on the server, as the settings say.
    for (const auto& entry : std::as_const(mailbox->entries))
        QVERIFY(QFile::exists(entry.record.uri));
}

void TestMailClients::sendsWithTheReadmeSettings_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("msmtp") << QStringLiteral("msmtp")
                           << QStringLiteral("account default\n"
                                             "host localhost\n"
                                             "port {PORT}\n"
                                             "from joe@example.org\n"
                                             "tls off\n"
                                             "auth off\n")
                           << QStringList{QStringLiteral("-C"), QStringLiteral("{RC}"),
                                          QStringLiteral("friend@example.com")};
    QTest::newRow("neomutt") << QStringLiteral("neomutt")
                             << QStringLiteral("set smtp_url=\"smtp://localhost:{PORT}/\"\n"
                                               "set ssl_force_tls=no\n"
                                               "set from=\"joe@example.org\"\n"
                                               "set record=\"\"\n")
                             << QStringList{QStringLiteral("-n"),    QStringLiteral("-F"),
                                            QStringLiteral("{RC}"),  QStringLiteral("-s"),
                                            QStringLiteral("Hello"), QStringLiteral("friend@example.com")};
}

void TestMailClients::sendsWithTheReadmeSettings() {
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    if (!hasTool(program) || !hasTool(QStringLiteral("/usr/bin/python3")))
        QSKIP("the client or python3 is not installed");
    QTemporaryDir sinkDir;
    PeerProcess sink;
    QVERIFY(sink.start(
        QStringLiteral("/usr/bin/python3"),
        {testDataDir() + QStringLiteral("/servers/smtp_sink.py"), QString::number(sinkPort), sinkDir.path()},
        "ready"));
    const QString rc = home->filePath(QStringLiteral("rc"));
    writeFile(rc, QString(settings).replace(QStringLiteral("{PORT}"), QString::number(smtpPort)).toUtf8());
    arguments.replaceInStrings(QStringLiteral("{RC}"), rc);

    const QByteArray text = "To: friend@example.com\nSubject: Hello\n\nSee you.\n.a dotted line\n";
    const bool headersGiven = program == QStringLiteral("msmtp");
    const auto run = PeerProcess::run(program, arguments, 60000, headersGiven ? text : bodyOf(text));
    QVERIFY2(run.finished && run.exitCode == 0, (run.out + run.err).constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sinkDir.filePath(QStringLiteral("1.eml"))), 15000);
    QFile sent(sinkDir.filePath(QStringLiteral("1.eml")));
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QCOMPARE(bodyOf(sent.readAll()), bodyOf(text));
    QFile recipients(sinkDir.filePath(QStringLiteral("1.rcpt")));
    QVERIFY(recipients.open(QIODevice::ReadOnly));
    QCOMPARE(recipients.readAll(), QByteArray("friend@example.com\n"));
}

QTEST_GUILESS_MAIN(TestMailClients)
#include "tst_mailclients.moc"
