#pragma once

#include "ui/WizardPage.h"

#include <QCheckBox>
#include <QLabel>

namespace postwarden {

// The last page: what to do after "Finish", both choices ticked.
class setupForm3 final : public WizardPage {
    Q_OBJECT
  public:
    explicit setupForm3(QWidget* parent = nullptr);

    QCheckBox* readmeBox() const { return m_readme; }
    QCheckBox* launchBox() const { return m_launch; }
    QLabel* textLabel() const { return m_text; }

  private:
    QLabel* m_text = nullptr;
    QCheckBox* m_readme = nullptr;
    QCheckBox* m_launch = nullptr;
};

} // namespace postwarden
