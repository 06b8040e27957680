#pragma once

#include "application/SetupWizard.h"
#include "ui/LeaveOnServerBox.h"
#include "ui/WizardPage.h"

#include <QLabel>
#include <QLineEdit>

namespace postwarden {

// The two mail servers and the POP3 account. While the servers are tested the boxes and the
// forward and back buttons wait; "Cancel" still answers.
class setupForm2 final : public WizardPage {
    Q_OBJECT
  public:
    explicit setupForm2(QWidget* parent = nullptr);

    SetupWizard::Account account() const;
    void setTesting(bool testing);

    QLineEdit* box(const QString& label) const;
    QLabel* testingLabel() const { return m_testing; }
    LeaveOnServerBox* leaveOnServerBox() const { return m_leaveOnServer; }

  private:
    QList<QLineEdit*> m_boxes;
    QLabel* m_testing = nullptr;
    LeaveOnServerBox* m_leaveOnServer = nullptr;
};

} // namespace postwarden
