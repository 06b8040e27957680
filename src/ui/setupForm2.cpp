#include "ui/setupForm2.h"

#include "settings/ProviderPresets.h"

#include <QFormLayout>

namespace postwarden {

namespace {
const QStringList labels = {QStringLiteral("SMTP Server"), QStringLiteral("POP3 Server"),
                            QStringLiteral("Username"), QStringLiteral("Password")};
}

setupForm2::setupForm2(QWidget* parent)
    : WizardPage(QStringLiteral("Postwarden! Setup Wizard Step #2"), QStringLiteral("Next >"), parent) {
    auto* form = new QFormLayout();
    for (const QString& label : labels) {
        auto* box = new QLineEdit(this);
        box->setObjectName(label);
        auto* caption = new QLabel(label, this);
        caption->setBuddy(box);
        form->addRow(caption, box);
        m_boxes.append(box);
    }
    QLineEdit* password = m_boxes.last();
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    m_leaveOnServer = new LeaveOnServerBox(this);
    form->addRow(QString(), m_leaveOnServer);

    m_testing = new QLabel(QStringLiteral("Testing ports, please wait..."), this);
    m_testing->setAlignment(Qt::AlignCenter);
    m_testing->hide();

    content()->addStretch(1);
    content()->addLayout(form);
    content()->addWidget(m_testing);
    content()->addStretch(1);
    setFocusChain(m_boxes.first(), m_boxes.last());

    // An address of a known provider fills the servers; the user can still change them.
    QLineEdit* user = box(QStringLiteral("Username"));
    connect(user, &QLineEdit::editingFinished, this, [this, user] {
        const auto preset = ProviderPresets::builtIn().forAddress(user->text());
        if (!preset)
            return;
        box(QStringLiteral("POP3 Server"))->setText(preset->pop3.host);
        if (!preset->smtp.host.isEmpty())
            box(QStringLiteral("SMTP Server"))->setText(preset->smtp.host);
    });
}

QLineEdit* setupForm2::box(const QString& label) const {
    const qsizetype at = labels.indexOf(label);
    return at < 0 ? nullptr : m_boxes.at(at);
}

SetupWizard::Account setupForm2::account() const {
    return {m_boxes.at(0)->text(), m_boxes.at(1)->text(),    m_boxes.at(2)->text(),
            m_boxes.at(3)->text(), m_leaveOnServer->leave(), m_leaveOnServer->removeAfterDays()};
}

void setupForm2::setTesting(bool testing) {
    m_testing->setVisible(testing);
    for (QLineEdit* box : m_boxes)
        box->setReadOnly(testing);
    m_leaveOnServer->setEnabled(!testing);
    backButton()->setEnabled(!testing);
    forwardButton()->setEnabled(!testing);
}

} // namespace postwarden
