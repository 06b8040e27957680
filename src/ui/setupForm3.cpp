#include "ui/setupForm3.h"

namespace postwarden {

setupForm3::setupForm3(QWidget* parent)
    : WizardPage(QStringLiteral("Postwarden! Setup Wizard Step #3"), QStringLiteral("Finish"), parent) {
    m_text =
        new QLabel(QStringLiteral("Congratulations! Postwarden is ready to guard your mail.\n\n"
                                  "Press the FINISH button to save your settings. Then configure your mail "
                                  "program to use \"localhost\" instead of its regular SMTP and POP3 mail "
                                  "servers, with the same user name and password as before. The readme "
                                  "file tells you how."),
                   this);
    m_text->setWordWrap(true);
    m_readme = new QCheckBox(QStringLiteral("Read the readme.txt file."), this);
    m_launch = new QCheckBox(QStringLiteral("Launch the Postwarden! program."), this);
    m_readme->setChecked(true);
    m_launch->setChecked(true);
    content()->addWidget(m_text);
    content()->addStretch(1);
    content()->addWidget(m_readme);
    content()->addWidget(m_launch);
    content()->addStretch(1);
    // The focus starts on "Finish"; Tab reaches the two choices next.
    setFocusChain(nullptr, m_launch);
}

} // namespace postwarden
