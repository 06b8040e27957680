// Postwarden: wires the core to its windows and runs the event loop.

#include "application/AppCore.h"
#include "application/CommandLine.h"
#include "application/ControlPanelActions.h"
#include "application/DatabaseCommands.h"
#include "application/DecisionLearning.h"
#include "application/FolderLearning.h"
#include "application/MailSubsystems.h"
#include "application/OnlineHelp.h"
#include "application/SetupWizard.h"
#include "application/ToolsActions.h"
#include "application/TrayNotices.h"
#include "application/UserNotices.h"
#include "platform/Clock.h"
#include "platform/ProgramDirectory.h"
#include "platform/TerminationSignals.h"
#include "settings/PollSchedule.h"
#include "settings/Setup.h"
#include "store/LearnedMessages.h"
#include "ui/AdditionalInformation.h"
#include "ui/ControlPanel.h"
#include "ui/DesktopServicesOpener.h"
#include "ui/Form1.h"
#include "ui/ImportPage.h"
#include "ui/LearnFolderBox.h"
#include "ui/QtFileChooser.h"
#include "ui/QtMessageBoxes.h"
#include "ui/SetupWizardWindows.h"
#include "ui/SystemTray.h"
#include "ui/ToolsDialog.h"
#include "ui/ViewDatabase.h"
#include "ui/sr1.h"
#include "utilities/AutostartEntry.h"
#include "utilities/LogFile.h"

#include <QApplication>
#include <QPointer>
#include <QTextStream>
#include <QTimer>
#include <memory>

using namespace postwarden;

int main(int argc, char* argv[]) {
    // The commands for people without a desktop make no window and read no settings.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine::isCommand(arguments)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Postwarden"));
        QTextStream out(stdout);
        QTextStream err(stderr);
        return CommandLine::run(QCoreApplication::arguments(), ProgramDirectory::forExecutable(), out, err);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Postwarden"));
    QApplication::setQuitOnLastWindowClosed(false);

    const ProgramDirectory dir = ProgramDirectory::forExecutable();
    SystemClock clock;
    LogFile log(dir, clock);
    PollSchedule polling;
    Setup setup(dir, clock, log, polling);
    log.setServerNameSource([&setup] { return setup.config.pop3Server; });

    QtMessageBoxes boxes(&log);
    setup.notify = UserNotices::forSettings(boxes);
    DesktopServicesOpener opener;
    OnlineHelp help(boxes, opener, dir);
    MailSubsystems mail({dir, log, setup, boxes, clock, polling, nullptr, &opener});
    // A full disk is one notice, whether the spool, the store or a settings file tripped on it.
    setup.notify = mail.notices().forSettings();
    setup.written = mail.notices().workedFor(OnceNotices::Work::Settings);
    ControlPanelActions actions({dir, setup, polling, mail.store(), opener, help});
    SystemTray tray(actions);
    TrayNotices notices({tray, dir, [&actions] { return actions.pendingCount(); }});
    tray.notificationsItem()->setChecked(notices.notificationsOn());
    QObject::connect(&tray, &SystemTray::notificationsToggled, &notices, &TrayNotices::setNotificationsOn);
    QObject::connect(&mail, &MailSubsystems::checkDone, &notices, &TrayNotices::checkDone);
    AppCore core({dir, log, setup, polling, mail, boxes, tray, opener});
    DatabaseCommands database(
        {dir, mail.store(), mail.filing(), mail.lists(), setup, boxes, opener, help, clock, log});
    // The user's decisions, and mail filed for a trusted or blocked sender, teach the counts.
    LearnedMessages learnedMessages(dir.file(TokenCounts::fileName()));
    if (!learnedMessages.open())
        log.writeLog(QStringLiteral("The learned messages could not be opened: ") + learnedMessages.error() +
                     QStringLiteral("\r\n"));
    DecisionLearning learning(
        {mail.tokenCounts(), learnedMessages, mail.lists(), log, dir, [&mail] { mail.openCounts(); }});
    QObject::connect(&database, &DatabaseCommands::messageJudged, &learning,
                     &DecisionLearning::messageJudged);
    QObject::connect(&mail.queue(), &FilingQueue::messageDone, &learning, &DecisionLearning::messageFiled);

    ControlPanel panel(actions);
    Form1 monitor(mail.monitor(), help);
    sr1 researcher(mail.researcher(), mail.dnsbl(), help);
    // Created the first time the panel asks for it; it lives until the program ends.
    std::unique_ptr<ViewDatabase> databaseWindow;
    const AutostartEntry autostart;
    ToolsActions tools({setup, help, mail.researcher(), boxes, autostart,
                        QCoreApplication::applicationFilePath(), &mail.tokens()});
    // Created afresh at every opening and gone when it closes; one at a time.
    QPointer<ToolsDialog> toolsDialog;
    // The Import tab's file chooser opens over the dialog of the moment.
    std::unique_ptr<QtFileChooser> importChooser;
    QPointer<AdditionalInformation> moreInfo;

    const auto showServerName = [&](const QString& server) {
        panel.setServerName(server);
        monitor.setServerName(server);
        researcher.setServerName(server);
    };

    // Without config.dat the setup wizard opens over the minimised control panel; start-up
    // goes on behind it with polling held.
    SetupWizard wizard({dir, setup, polling, boxes, opener, mail.resolver(), [&mail] {
                            if (mail.isDownstreamClosed())
                                mail.startDownstreamListen();
                        }});
    std::unique_ptr<SetupWizardWindows> wizardWindows;
    const auto openWizard = [&] {
        panel.showMinimized();
        if (!wizardWindows)
            wizardWindows = std::make_unique<SetupWizardWindows>(wizard);
        wizardWindows->start();
    };
    QObject::connect(&core, &AppCore::settingsMissing, &panel, openWizard);
    QObject::connect(&actions, &ControlPanelActions::settingsMissing, &panel, openWizard);
    QObject::connect(&wizard, &SetupWizard::hideDatabaseRequested, &panel, [&] {
        if (databaseWindow)
            databaseWindow->hide();
    });
    QObject::connect(&wizard, &SetupWizard::endProgramRequested, &core, &AppCore::shutDown);
    QObject::connect(&core, &AppCore::ended, &wizard, [&wizard] { wizard.abandon(); });
    QObject::connect(&wizard, &SetupWizard::launched, &panel, [&] {
        const QString server = setup.config.pop3Server;
        tray.setServerName(server);
        showServerName(server);
        panel.showNormal();
        panel.raise();
        panel.activateWindow();
    });

    QObject::connect(&core, &AppCore::showControlPanel, &panel, [&panel] { panel.showNormal(); });
    QObject::connect(&core, &AppCore::serverNameChanged, &panel, showServerName);
    QObject::connect(&tools, &ToolsActions::settingsSaved, &panel, showServerName);
    QObject::connect(&core, &AppCore::minimiseToTray, &panel, [&panel] { panel.showMinimized(); });
    QObject::connect(&core, &AppCore::showMonitor, &monitor, [&monitor] {
        monitor.show();
        monitor.raise();
    });
    // Minimised, the panel goes into the tray. A desktop without a tray keeps it in the task
    // bar instead: hidden there, the program could not be reached at all.
    QObject::connect(&panel, &ControlPanel::minimised, &panel, [&panel, &tray] {
        if (!SystemTray::isAvailable())
            return;
        tray.add();
        panel.hide();
    });
    QObject::connect(&panel, &ControlPanel::closeRequested, &core, &AppCore::shutDown);
    QObject::connect(&panel, &ControlPanel::exitRequested, &core, &AppCore::shutDown);
    QObject::connect(&actions, &ControlPanelActions::checkRequested, &core, [&core] { core.checkNow(); });
    QObject::connect(&actions, &ControlPanelActions::databaseRequested, &panel, [&](bool pendingView) {
        if (!databaseWindow) {
            databaseWindow = std::make_unique<ViewDatabase>(database);
            QObject::connect(databaseWindow.get(), &ViewDatabase::exited, &panel, [&panel, &notices] {
                panel.setWindowState(panel.windowState() & ~Qt::WindowMinimized);
                // Mail was perhaps validated or deleted: the icon's count follows.
                notices.refresh();
            });
        }
        databaseWindow->open(pendingView);
    });
    QObject::connect(&actions, &ControlPanelActions::hideDatabaseRequested, &panel, [&] {
        if (databaseWindow)
            databaseWindow->hide();
    });
    QObject::connect(&actions, &ControlPanelActions::toolsRequested, &panel, [&] {
        if (toolsDialog) {
            // "Configure" read the settings again into the open dialog's form.
            toolsDialog->showSettings();
        } else {
            tools.open();
            toolsDialog = new ToolsDialog(tools);
            toolsDialog->setAttribute(Qt::WA_DeleteOnClose);
            importChooser = std::make_unique<QtFileChooser>(toolsDialog);
            auto* importPage = new ImportPage(mail.lists(), boxes, help, *importChooser, toolsDialog);
            importPage->addSection(
                new LearnFolderBox({dir.file(TokenCounts::fileName()), boxes, *importChooser}, importPage));
            toolsDialog->setImportPage(importPage);
        }
        toolsDialog->show();
        toolsDialog->raise();
        toolsDialog->activateWindow();
    });
    QObject::connect(&tools, &ToolsActions::testRequested, &researcher, [&] {
        researcher.showGoButton();
        mail.researcher().requestShow();
    });
    QObject::connect(&tools, &ToolsActions::hideResearcherRequested, &researcher, [&researcher] {
        researcher.hideGoButton();
        researcher.hide();
    });
    QObject::connect(&tools, &ToolsActions::moreInfoRequested, &panel, [&moreInfo] {
        if (!moreInfo)
            moreInfo = new AdditionalInformation();
        moreInfo->show();
        moreInfo->raise();
    });
    QObject::connect(&tray, &SystemTray::restoreRequested, &panel, [&panel] {
        panel.showNormal();
        panel.raise();
        panel.activateWindow();
    });
    QObject::connect(&tray, &SystemTray::exitRequested, &core, &AppCore::shutDown);
    QObject::connect(&mail, &MailSubsystems::endProgramRequested, &core, &AppCore::errorShutDown);
    QObject::connect(&core, &AppCore::ended, &app, [&panel, &boxes, &databaseWindow] {
        panel.allowClose();
        // Open message boxes are answered, so that whatever awaits them can finish.
        boxes.closeAll();
        if (databaseWindow)
            databaseWindow->close();
        QApplication::closeAllWindows();
    });
    // The quit is queued behind the resumptions of whatever was still under way.
    QObject::connect(&core, &AppCore::finished, &app,
                     [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });

    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &core, &AppCore::shutDown);

    QTimer::singleShot(0, &core, [&core] { core.startUp(); });
    const int code = QApplication::exec();
    databaseWindow.reset();
    wizardWindows.reset();
    return code;
}
