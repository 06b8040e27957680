#pragma once

#include "platform/ProgramDirectory.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "support/FixedClock.h"
#include "support/RecordingOpener.h"
#include "support/RecordingTray.h"
#include "support/ScriptedMessageBoxes.h"
#include "utilities/LogFile.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace postwarden::test {

// A fresh, empty program directory with the process-wide parts every subsystem uses:
// the clock, the log, the polling state and the settings, and the recording seams.
class TestEnvironment {
  public:
    TestEnvironment();

    QTemporaryDir temp;
    ProgramDirectory dir;
    FixedClock clock;
    LogFile log;
    PollSchedule polling;
    Setup setup;
    ScriptedMessageBoxes boxes;
    RecordingOpener opener;
    RecordingTray tray;

    QString path(const QString& name) const { return dir.file(name); }
    QByteArray readFile(const QString& name) const;
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray logText() const { return readFile(QStringLiteral("log.txt")); }
    // As if the program started again in the same directory: the records are emptied and the
    // settings (with statistics and zones) loaded from the files.
    bool restart();
};

// Where the shared corpus and the test fixtures are.
QString corpusDir();
QString testDataDir();
// Reads one corpus message, e.g. corpusMessage("spam/0001.eml"); empty when missing.
QByteArray corpusFile(const QString& relativePath);

} // namespace postwarden::test
