#pragma once

#include "application/SetupWizard.h"
#include "ui/setupForm0.h"
#include "ui/setupForm1.h"
#include "ui/setupForm2.h"
#include "ui/setupForm3.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

namespace postwarden {

// The four pages of the setup wizard, one shown at a time in the same place, driven by the
// wizard's logic.
class SetupWizardWindows final : public QObject {
    Q_OBJECT
  public:
    explicit SetupWizardWindows(SetupWizard& wizard, QObject* parent = nullptr);
    ~SetupWizardWindows() override;

    // Shows the first page and runs its test; a wizard already open comes to the front.
    void start();
    bool isOpen() const;

    setupForm0* page0() const { return m_page0.get(); }
    setupForm1* page1() const { return m_page1.get(); }
    setupForm2* page2() const { return m_page2.get(); }
    setupForm3* page3() const { return m_page3.get(); }
    QList<WizardPage*> pages() const;
    // The page on screen, or null.
    WizardPage* currentPage() const;

  private:
    void showPage(WizardPage* page);
    void closeAll();
    QCoro::Task<> cancel();
    QCoro::Task<> testServers();

    SetupWizard& m_wizard;
    std::unique_ptr<setupForm0> m_page0;
    std::unique_ptr<setupForm1> m_page1;
    std::unique_ptr<setupForm2> m_page2;
    std::unique_ptr<setupForm3> m_page3;
    bool m_cancelAsked = false;
};

} // namespace postwarden
