#pragma once

#include "support/PeerProcess.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace postwarden::test {

// A private X display for a test: Xvfb on a display number nobody uses (the other X servers of
// the machine are left alone), and xdotool on it to find windows and send real input events.
// Declared before the programs that run on it, it outlives them: they are ended while their
// display is still there.
class XvfbDisplay final {
  public:
    // Starts Xvfb with one screen of `screen` ("1280x1024x24"); the display's name comes from
    // Xvfb's own channel (PeerProcess::startXvfb). False when Xvfb gave no display.
    bool start(const QString& screen);
    // ":5".
    QString name() const { return m_name; }
    // What every process on the display starts with, xdotool too: this process's environment
    // with DISPLAY set to the display. A test may change it before it starts anything there.
    QProcessEnvironment& environment() { return m_environment; }
    // Runs xdotool on the display; its output, trimmed, or nothing when it did not end within
    // 30 seconds.
    QByteArray xdotool(const QStringList& arguments) const;
    // Waits for a visible window whose name matches `pattern` (xdotool search --sync); its id, the
    // first one when several match, or nothing when none came.
    QString waitForWindow(const QString& pattern) const;

  private:
    PeerProcess m_xvfb;
    QString m_name;
    QProcessEnvironment m_environment;
};

} // namespace postwarden::test
