#pragma once

#include <QProcess>
#include <QStringList>

namespace postwarden::test {

// A real peer program (python3, swaks, fetchmail, ...) run by a test while the program under
// test keeps serving in the same event loop.
class PeerProcess final {
  public:
    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Runs to its end, waiting on the process's signals; kills it after `ms`.
    static Outcome run(const QString& program, const QStringList& arguments, int ms = 60000,
                       const QByteArray& input = {});
    // Starts a server-like peer; waits until `ready` appears on its output or the deadline.
    bool start(const QString& program, const QStringList& arguments, const QByteArray& ready, int ms = 15000);
    // Starts Xvfb on a free display with one screen of `screen` ("1024x768x24"); the display
    // (":5") comes from Xvfb's own channel, never from its messages, which it prints when a
    // display is taken. Empty when Xvfb did not start.
    QString startXvfb(const QString& screen);
    void stop();
    QProcess& process() { return m_process; }
    // What the peer printed up to and including `ready`.
    QByteArray startOutput() const { return m_startOutput; }
    ~PeerProcess() { stop(); }

    // A loopback port nothing listens on at this moment.
    static quint16 freePort();
    // Whether a tool is there; with CI=true a missing tool fails the test instead of skipping.
    static bool hasTool(const QString& program);
    static bool inCI() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

  private:
    QProcess m_process;
    QByteArray m_startOutput;
};

} // namespace postwarden::test
