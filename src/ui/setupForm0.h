#pragma once

#include "application/TestOS.h"
#include "ui/WizardPage.h"

#include <QLineEdit>

namespace postwarden {

// The wizard's first page: the system it runs on and the toolkit's version, each with its
// status. "Next >" stays disabled until the system is accepted.
class setupForm0 final : public WizardPage {
    Q_OBJECT
  public:
    explicit setupForm0(QWidget* parent = nullptr);

    void showResult(const QString& shellVersion, const TestOS::Detected& system);

    QLineEdit* shellVersionBox() const { return m_shell; }
    QLineEdit* shellStatusBox() const { return m_shellStatus; }
    QLineEdit* osVersionBox() const { return m_os; }
    QLineEdit* osStatusBox() const { return m_osStatus; }

  private:
    QLineEdit* m_shell = nullptr;
    QLineEdit* m_shellStatus = nullptr;
    QLineEdit* m_os = nullptr;
    QLineEdit* m_osStatus = nullptr;
};

} // namespace postwarden
