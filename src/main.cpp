// Postwarden: wires the core to its windows and runs the event loop.

#include "application/AppCore.h"
#include "utilities/LogFile.h"
#include "application/MailSubsystems.h"
#include "settings/PollSchedule.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "platform/TerminationSignals.h"
#include "settings/Setup.h"
#include "ui/ControlPanel.h"
#include "ui/DesktopServicesOpener.h"
#include "ui/QtMessageBoxes.h"
#include "ui/SystemTray.h"

#include <QApplication>
#include <QTimer>

using namespace postwarden;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Postwarden"));
    QApplication::setQuitOnLastWindowClosed(false);

    const ProgramDirectory dir = ProgramDirectory::forExecutable();
    SystemClock clock;
    LogFile log(dir, clock);
    PollSchedule polling;
    Setup setup(dir, clock, log, polling);
    log.setServerNameSource([&setup] { return setup.config.pop3Server; });

    QtMessageBoxes boxes;
    DesktopServicesOpener opener;
    SystemTray tray;
    MailSubsystems mail({dir, log, setup, boxes, clock, polling});
    AppCore core({dir, log, setup, polling, mail, boxes, tray, opener});

    ControlPanel panel;
    QObject::connect(&core, &AppCore::showControlPanel, &panel, [&panel] { panel.showNormal(); });
    QObject::connect(&core, &AppCore::serverNameChanged, &panel, &ControlPanel::setServerName);
    QObject::connect(&core, &AppCore::minimiseToTray, &panel, [&panel] { panel.showMinimized(); });
    QObject::connect(&panel, &ControlPanel::closeRequested, &core, &AppCore::shutDown);
    QObject::connect(&tray, &SystemTray::restoreRequested, &panel, [&panel] {
        panel.showNormal();
        panel.activateWindow();
    });
    QObject::connect(&tray, &SystemTray::exitRequested, &core, &AppCore::shutDown);
    QObject::connect(&core, &AppCore::ended, &app, [&panel, &boxes] {
        panel.allowClose();
        // Open message boxes are answered, so that whatever awaits them can finish; the quit
        // is queued behind those resumptions.
        boxes.closeAll();
        QApplication::closeAllWindows();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });

    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &core, &AppCore::shutDown);

    QTimer::singleShot(0, &core, [&core] { core.startUp(); });
    return QApplication::exec();
}
