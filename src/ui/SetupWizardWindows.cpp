#include "ui/SetupWizardWindows.h"

#include "ui/BlackWindow.h"

#include <QPointer>

namespace postwarden {

SetupWizardWindows::SetupWizardWindows(SetupWizard& wizard, QObject* parent)
    : QObject(parent), m_wizard(wizard), m_page0(std::make_unique<setupForm0>()),
      m_page1(std::make_unique<setupForm1>()), m_page2(std::make_unique<setupForm2>()),
      m_page3(std::make_unique<setupForm3>()) {
    for (WizardPage* page : pages())
        connect(page, &WizardPage::cancelRequested, this, [this] { cancel(); });

    connect(m_page0.get(), &WizardPage::forwardRequested, this, [this] {
        m_wizard.holdPolling();
        showPage(m_page1.get());
    });
    connect(m_page1.get(), &WizardPage::backRequested, this, [this] { showPage(m_page0.get()); });
    connect(m_page1.get(), &WizardPage::forwardRequested, this, [this] { showPage(m_page2.get()); });
    connect(m_page2.get(), &WizardPage::backRequested, this, [this] { showPage(m_page1.get()); });
    connect(m_page2.get(), &WizardPage::forwardRequested, this, [this] { testServers(); });
    connect(m_page3.get(), &WizardPage::backRequested, this, [this] { showPage(m_page2.get()); });
    connect(m_page3.get(), &WizardPage::forwardRequested, this, [this] {
        m_wizard.finish(m_page2->account(), m_page3->readmeBox()->isChecked(),
                        m_page3->launchBox()->isChecked());
    });

    connect(&m_wizard, &SetupWizard::testingPorts, m_page2.get(), &setupForm2::setTesting);
    connect(&m_wizard, &SetupWizard::launched, this, &SetupWizardWindows::closeAll);
    connect(&m_wizard, &SetupWizard::endProgramRequested, this, &SetupWizardWindows::closeAll);
}

SetupWizardWindows::~SetupWizardWindows() = default;

QList<WizardPage*> SetupWizardWindows::pages() const {
    return {m_page0.get(), m_page1.get(), m_page2.get(), m_page3.get()};
}

WizardPage* SetupWizardWindows::currentPage() const {
    for (WizardPage* page : pages()) {
        if (page->isVisible())
            return page;
    }
    return nullptr;
}

bool SetupWizardWindows::isOpen() const {
    return currentPage() != nullptr;
}

void SetupWizardWindows::start() {
    if (WizardPage* open = currentPage()) {
        open->raise();
        open->activateWindow();
        return;
    }
    if (m_wizard.hasEnded())
        return;
    // The page comes up with its result in place.
    const TestOS::Detected system = m_wizard.detectSystem();
    m_page0->showResult(TestOS::shellVersion(), system);
    showPage(m_page0.get());
    m_wizard.holdPolling();
    if (!system.accepted)
        m_wizard.refuseSystem();
}

void SetupWizardWindows::showPage(WizardPage* page) {
    const WizardPage* from = currentPage();
    if (from == page)
        return;
    const QRect where = from ? from->geometry() : QRect();
    for (WizardPage* other : pages()) {
        if (other != page)
            other->hide();
    }
    if (where.isValid())
        page->setGeometry(where);
    page->show();
    if (!where.isValid())
        BlackWindow::centre(page);
    page->raise();
    page->activateWindow();
}

void SetupWizardWindows::closeAll() {
    for (WizardPage* page : pages()) {
        page->allowClose();
        page->hide();
    }
}

QCoro::Task<> SetupWizardWindows::cancel() {
    // One question at a time, however often the button is pressed.
    if (m_cancelAsked)
        co_return;
    m_cancelAsked = true;
    const QPointer<SetupWizardWindows> alive(this);
    co_await m_wizard.confirmCancelSetup();
    if (alive)
        m_cancelAsked = false;
}

QCoro::Task<> SetupWizardWindows::testServers() {
    const QPointer<SetupWizardWindows> alive(this);
    const SetupWizard::Outcome outcome = co_await m_wizard.testServers(m_page2->account());
    if (!alive)
        co_return;
    m_page2->setTesting(false);
    if (outcome == SetupWizard::Outcome::Passed)
        showPage(m_page3.get());
}

} // namespace postwarden
