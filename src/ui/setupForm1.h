#pragma once

#include "ui/WizardPage.h"

#include <QPlainTextEdit>

namespace postwarden {

// The welcome text and the licence, read-only; "Accept >" goes on.
class setupForm1 final : public WizardPage {
    Q_OBJECT
  public:
    explicit setupForm1(QWidget* parent = nullptr);

    static QString welcomeText();
    QPlainTextEdit* textBox() const { return m_text; }

  private:
    QPlainTextEdit* m_text = nullptr;
};

} // namespace postwarden
