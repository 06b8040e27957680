#include "ui/WizardPage.h"

#include "ui/BlackWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShowEvent>

namespace postwarden {

WizardPage::WizardPage(const QString& heading, const QString& forward, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(caption());
    BlackWindow::paint(this);
    setMinimumSize(560, 400);

    auto* layout = new QVBoxLayout(this);
    m_heading = new QLabel(heading, this);
    QFont big = m_heading->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    m_heading->setFont(big);
    m_heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_heading);

    m_content = new QVBoxLayout();
    layout->addLayout(m_content, 1);

    auto* buttons = new QHBoxLayout();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_back = new QPushButton(QStringLiteral("< Back"), this);
    m_forward = new QPushButton(forward, this);
    m_forward->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_forward);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &WizardPage::cancelRequested);
    connect(m_back, &QPushButton::clicked, this, &WizardPage::backRequested);
    connect(m_forward, &QPushButton::clicked, this, &WizardPage::forwardRequested);
}

void WizardPage::setFocusChain(QWidget* first, QWidget* last) {
    m_firstFocus = first;
    setTabOrder(last, m_cancel);
    setTabOrder(m_cancel, m_back);
    setTabOrder(m_back, m_forward);
}

void WizardPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* first = m_firstFocus ? m_firstFocus : m_forward;
    if (first->isEnabled())
        first->setFocus(Qt::OtherFocusReason);
}

void WizardPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_forward->isVisible() && m_forward->isEnabled())
            m_forward->click();
        return;
    case Qt::Key_Escape:
        m_cancel->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void WizardPage::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // The wizard decides whether the window goes: the same question as "Cancel".
    event->ignore();
    Q_EMIT cancelRequested();
}

} // namespace postwarden
