#include "support/ExecutableRig.h"

#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <csignal>

namespace postwarden::test {

namespace {
QDir built() {
    return QDir(QStringLiteral(POSTWARDEN_BINARY_DIR "/src"));
}

// Runs `statement` on a read-only connection of its own to `database`, handing each row to `row`;
// no row when the file could not be opened or read (while the program holds it, say).
template <typename Row> void readOnly(const QString& database, const QString& statement, Row row) {
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement)) {
                while (query.next())
                    row(query);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
} // namespace

ExecutableRig::~ExecutableRig() {
    if (m_program.state() != QProcess::NotRunning && !terminate())
        m_program.kill();
}

bool ExecutableRig::copyExecutable() {
    return QFile::copy(built().filePath(QStringLiteral("postwarden")), executable());
}

void ExecutableRig::copyShippedFiles() {
    const QDir from = built();
    for (const QString& name : from.entryList({QStringLiteral("*.txt")}, QDir::Files))
        QFile::copy(from.filePath(name), env.path(name));
}

AppConfig ExecutableRig::settingsFor(const DovecotServer& server) {
    AppConfig config;
    config.pop3Server = server.host();
    config.pop3UpstreamPort = QString::number(server.port());
    config.userName = server.user();
    config.password = server.password();
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 30;
    return config;
}

void ExecutableRig::writeSettings(const AppConfig& config) {
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));
}

void ExecutableRig::clearZones() {
    env.setup.zones.clear();
    env.setup.saveZoneLists();
}

bool ExecutableRig::createStore() {
    CreateDB store({env.dir, env.log, env.setup, env.clock});
    return store.openDatabase();
}

bool ExecutableRig::prepare(const AppConfig& config) {
    writeSettings(config);
    clearZones();
    return createStore();
}

bool ExecutableRig::start(QProcessEnvironment environment) {
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_program.setProcessEnvironment(environment);
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(executable(), {});
    return m_program.waitForStarted(10000);
}

bool ExecutableRig::terminate(int ms) {
    // Never started, or ended already: there is no process to signal (and pid 0 is the test's
    // whole process group).
    if (m_program.state() == QProcess::NotRunning)
        return false;
    ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
    return m_program.waitForFinished(ms);
}

int ExecutableRig::rowsOf(const QString& table) const {
    int rows = -1;
    readOnly(database(), QStringLiteral("SELECT count(*) FROM ") + table,
             [&rows](const QSqlQuery& query) { rows = query.value(0).toInt(); });
    return rows;
}

QStringList ExecutableRig::columnOf(const QString& table, const QString& column) const {
    QStringList values;
    readOnly(database(), QStringLiteral("SELECT %1 FROM %2").arg(column, table),
             [&values](const QSqlQuery& query) { values << query.value(0).toString(); });
    return values;
}

} // namespace postwarden::test
