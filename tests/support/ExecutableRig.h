#pragma once

#include "settings/AppConfig.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace postwarden::test {

class DovecotServer;

// The real postwarden executable in a fresh program directory of its own, as a user starts it:
// the built executable copied in, the settings and the store the test prepares, the running
// program, and its store read on connections of the test's own while it runs. Whatever is still
// running at the end is ended as the desktop session ends it (SIGTERM), killed if it lingers.
class ExecutableRig {
  public:
    ExecutableRig() = default;
    ~ExecutableRig();
    ExecutableRig(const ExecutableRig&) = delete;
    ExecutableRig& operator=(const ExecutableRig&) = delete;

    TestEnvironment env;

    // The built executable, copied into the program directory; false when it could not be.
    bool copyExecutable();
    // The text files the build puts beside the executable (the lists the program ships with).
    void copyShippedFiles();
    QString executable() const { return env.path(QStringLiteral("postwarden")); }

    // Settings that fetch from `server`, with free loopback ports for the program's own POP3 and
    // SMTP servers and a check every 30 minutes.
    static AppConfig settingsFor(const DovecotServer& server);
    // Writes config.dat with the password in the clear, as older settings hold it; the program
    // seals it when it starts.
    void writeSettings(const AppConfig& config);
    // Saves an empty list of blocklist zones: the chain then asks no outside DNS.
    void clearZones();
    // Creates the store, empty, so that the program asks no first-run question.
    bool createStore();
    // All three: the directory in which the program's first poll files mail without a question.
    bool prepare(const AppConfig& config);

    // Starts the executable with no arguments in `environment` on the X platform, its output
    // forwarded to the test's; false when it did not start.
    bool start(QProcessEnvironment environment);
    // Sends SIGTERM; whether the program then ended within `ms`.
    bool terminate(int ms = 20000);
    int exitCode() const { return m_program.exitCode(); }

    // The store's file, and readers of it on a read-only connection of the test's own. While the
    // file is busy rowsOf() is -1 and columnOf() is empty.
    QString database() const { return env.path(QStringLiteral("Postwarden.mdb")); }
    int rowsOf(const QString& table) const;
    QStringList columnOf(const QString& table, const QString& column) const;

  private:
    QProcess m_program;
};

} // namespace postwarden::test
