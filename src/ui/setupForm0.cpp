#include "ui/setupForm0.h"

#include <QGridLayout>
#include <QLabel>

namespace postwarden {

setupForm0::setupForm0(QWidget* parent)
    : WizardPage(QStringLiteral("Postwarden! Setup Wizard Testing"), QStringLiteral("Next >"), parent) {
    // Back leads nowhere from the first page.
    backButton()->hide();
    forwardButton()->setEnabled(false);

    auto* grid = new QGridLayout();
    const auto row = [this, grid](int at, const QString& label, QLineEdit*& box, QLineEdit*& status) {
        grid->addWidget(new QLabel(label, this), at, 0);
        // Shown, not edited: they never take the focus from "Next >".
        box = new QLineEdit(this);
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
        status = new QLineEdit(this);
        status->setReadOnly(true);
        status->setFocusPolicy(Qt::NoFocus);
        status->setMaximumWidth(80);
        grid->addWidget(box, at, 1);
        grid->addWidget(status, at, 2);
    };
    row(0, QStringLiteral("IE Version"), m_shell, m_shellStatus);
    row(1, QStringLiteral("OS Version"), m_os, m_osStatus);
    content()->addStretch(1);
    content()->addLayout(grid);
    content()->addStretch(1);
}

void setupForm0::showResult(const QString& shellVersion, const TestOS::Detected& system) {
    m_shell->setText(shellVersion);
    m_shellStatus->setText(QStringLiteral("OK"));
    m_os->setText(system.name);
    m_os->setCursorPosition(0);
    m_osStatus->setText(system.accepted ? QStringLiteral("OK") : QStringLiteral("NOT OK"));
    forwardButton()->setEnabled(system.accepted);
    if (system.accepted)
        forwardButton()->setFocus(Qt::OtherFocusReason);
}

} // namespace postwarden
