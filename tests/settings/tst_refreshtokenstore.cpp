// The refresh token in a real secret service: gnome-keyring on a D-Bus session bus of the test's
// own (never the developer's), through QtKeychain as the program uses it. The token goes to the
// keyring and no sealed file is written; it reads back, is deleted, and is kept per mailbox. When
// the service goes away, the sealed file takes the token.

#include "settings/RefreshTokenStore.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

using namespace postwarden;
using namespace postwarden::test;

namespace {

const QString account = QStringLiteral("ann@pop.example.com");
const QString token = QStringLiteral("1//0g-refresh-token-of-ann_Zx9");

// A session bus that activates nothing, so that a service that is gone stays gone.
QByteArray busConfig(const QString& socket) {
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=%1</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n")
        .arg(socket)
        .toUtf8();
}

bool secretServiceOwned() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

template <typename T> std::optional<T> finish(QCoro::Task<T> task) {
    std::optional<T> result;
    [](QCoro::Task<T> t, std::optional<T>* out) -> QCoro::Task<> { *out = co_await t; }(std::move(task),
                                                                                        &result);
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 40000))
        return std::nullopt;
    return result;
}

// What the keyring holds for the mailbox, asked with the desktop's own tool; nullopt: nothing.
std::optional<QString> inKeyring(const QString& user) {
    const auto lookup = PeerProcess::run(QStringLiteral("secret-tool"),
                                         {QStringLiteral("lookup"), QStringLiteral("server"),
                                          RefreshTokenStore::serviceName(), QStringLiteral("user"), user},
                                         20000);
    if (!lookup.finished || lookup.exitCode != 0)
        return std::nullopt;
    return QString::fromUtf8(lookup.out.trimmed());
}

} // namespace

class TestRefreshTokenStore final : public QObject {
    Q_OBJECT
  public:
    ~TestRefreshTokenStore() override;

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void keyringKeepsTheToken();
    // Runs last: it stops the service. (A keyring started again while the program runs is not
    // used until the program starts again: the client library keeps its session with the first.)
    void sealedFileWhenTheServiceGoes();

  private:
    bool startKeyring();
    bool stopKeyring();

    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
    std::unique_ptr<TestEnvironment> env;
};

void TestRefreshTokenStore::initTestCase() {
    for (const QString& tool : {QStringLiteral("dbus-daemon"), QStringLiteral("gnome-keyring-daemon"),
                                QStringLiteral("secret-tool")}) {
        if (!PeerProcess::hasTool(tool)) {
            if (PeerProcess::inCI())
                QFAIL(qPrintable(tool + QStringLiteral(" is missing")));
            QSKIP("needs dbus, gnome-keyring and libsecret-tools");
        }
    }
    QVERIFY(m_home.isValid());
    const QString socket = m_home.filePath(QStringLiteral("bus"));
    QFile config(m_home.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(busConfig(socket));
    config.close();
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    QVERIFY(QTest::qWaitFor([&socket] { return QFile::exists(socket); }, 15000));
    // Everything after this, the program's QtKeychain and secret-tool included, uses this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("unix:path=") + QFile::encodeName(socket));
    qunsetenv("DBUS_SESSION_BUS_PID");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY2(startKeyring(), "gnome-keyring-daemon did not take the secret service");
}

void TestRefreshTokenStore::cleanupTestCase() {
    stopKeyring();
}

TestRefreshTokenStore::~TestRefreshTokenStore() {
    // The bus goes last, with no event loop left to run: the secret service's client library
    // ends the process when it sees its session bus close.
    m_bus.kill();
    m_bus.waitForFinished(5000);
}

bool TestRefreshTokenStore::startKeyring() {
    // A keyring of its own, in a fresh data folder, unlocked with a password on standard input.
    QDir(m_home.path()).mkpath(QStringLiteral("data"));
    QDir(m_home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    QSignalSpy started(&m_keyring, &QProcess::started);
    if (!started.wait(10000))
        return false;
    m_keyring.write("keyring password of the test\n");
    m_keyring.closeWriteChannel();
    return QTest::qWaitFor(secretServiceOwned, 20000);
}

bool TestRefreshTokenStore::stopKeyring() {
    if (m_keyring.state() == QProcess::NotRunning)
        return true;
    QSignalSpy ended(&m_keyring, &QProcess::finished);
    m_keyring.terminate();
    if (ended.wait(10000))
        return true;
    m_keyring.kill();
    ended.wait(5000);
    return false;
}

void TestRefreshTokenStore::init() {
    env = std::make_unique<TestEnvironment>();
}

void TestRefreshTokenStore::cleanup() {
    env.reset();
}

void TestRefreshTokenStore::keyringKeepsTheToken() {
    // A sealed file from a time without a secret service goes once the keyring takes the token.
    RefreshTokenStore store(env->dir, account);
    store.useSealedFileOnly(true);
    QCOMPARE(finish(store.save(QStringLiteral("older token"))), std::optional(true));
    QVERIFY(QFile::exists(env->path(RefreshTokenStore::fileName())));
    store.useSealedFileOnly(false);

    QCOMPARE(finish(store.save(token)), std::optional(true));
    QCOMPARE(store.place(), RefreshTokenStore::Place::SecretService);
    QVERIFY(!QFile::exists(env->path(RefreshTokenStore::fileName())));
    QCOMPARE(inKeyring(account), std::optional(token));
    QDirIterator files(env->temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(token.toUtf8()), qPrintable(file.fileName()));
    }

    // Read back by another store, as at the next start; another mailbox has none.
    RefreshTokenStore later(env->dir, account);
    QCOMPARE(finish(later.load()), std::optional(token));
    QCOMPARE(later.place(), RefreshTokenStore::Place::SecretService);
    RefreshTokenStore other(env->dir, QStringLiteral("bob@pop.example.com"));
    QCOMPARE(finish(other.load()), std::optional(QString()));

    // Forgotten: gone from the keyring, and forgetting it again is no failure.
    QCOMPARE(finish(later.save(QString())), std::optional(true));
    QVERIFY(!inKeyring(account));
    QCOMPARE(finish(later.load()), std::optional(QString()));
    QCOMPARE(finish(later.save(QString())), std::optional(true));
}

void TestRefreshTokenStore::sealedFileWhenTheServiceGoes() {
    RefreshTokenStore store(env->dir, account);
    QCOMPARE(finish(store.save(QStringLiteral("token kept while the keyring ran"))), std::optional(true));
    QCOMPARE(store.place(), RefreshTokenStore::Place::SecretService);

    QVERIFY(stopKeyring());
    QTRY_VERIFY_WITH_TIMEOUT(!secretServiceOwned(), 10000);

    QCOMPARE(finish(store.save(token)), std::optional(true));
    QCOMPARE(store.place(), RefreshTokenStore::Place::SealedFile);
    const QByteArray sealed = env->readFile(RefreshTokenStore::fileName());
    QVERIFY(!sealed.isEmpty());
    QVERIFY(!sealed.contains(token.toUtf8()));
    QCOMPARE(QFile::permissions(env->path(RefreshTokenStore::fileName())) &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    RefreshTokenStore later(env->dir, account);
    QCOMPARE(finish(later.load()), std::optional(token));
    QCOMPARE(later.place(), RefreshTokenStore::Place::SealedFile);
}

QTEST_GUILESS_MAIN(TestRefreshTokenStore)
#include "tst_refreshtokenstore.moc"
