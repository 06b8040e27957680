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
    // The mail client of the end-to-end tests, Python's poplib (servers/pop3_collect.py of the
    // test data): logs in on 127.0.0.1:`port` and writes every message into `folder` as it came
    // off the wire, a file each, deleting none; prints the STAT answer.
    static Outcome poplib(quint16 port, const QString& user, const QString& password, const QString& folder);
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
    // Whether a tool is there; with CI=true a missing tool fails the test instead of skipping
    // (SKIP_WITHOUT_PEERS).
    static bool hasTool(const QString& program);
    static bool inCI() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

  private:
    QProcess m_process;
    QByteArray m_startOutput;
};

} // namespace postwarden::test

// In a test function: unless `present`, skips the test saying what it `needs`, or with CI=true
// fails it, since CI has every peer installed.
#define SKIP_WITHOUT_PEERS(present, needs)                                                                   \
    do {                                                                                                     \
        if (!(present)) {                                                                                    \
            if (::postwarden::test::PeerProcess::inCI())                                                     \
                QFAIL(needs);                                                                                \
            QSKIP(needs);                                                                                    \
        }                                                                                                    \
    } while (false)
