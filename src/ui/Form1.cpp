#include "ui/Form1.h"

#include "application/OnlineHelp.h"
#include "retrieval/MonitorModel.h"
#include "ui/BlackWindow.h"
#include "ui/Twips.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

namespace postwarden {

Form1::Form1(MonitorModel& model, OnlineHelp& help, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_model(model), m_help(help) {
    setWindowTitle(caption());
    BlackWindow::paint(this);
    auto* layout = new QGridLayout(this);
    const auto pane = [this] {
        auto* text = new QPlainTextEdit(this);
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        return text;
    };
    m_upstream = pane();
    m_downstream = pane();
    layout->addWidget(new QLabel(QStringLiteral("From Upstream"), this), 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("From Downstream"), this), 0, 1);
    layout->addWidget(m_upstream, 1, 0);
    layout->addWidget(m_downstream, 1, 1);

    auto* buttons = new QHBoxLayout();
    for (const QString& text : {QStringLiteral("Help"), QStringLiteral("Exit")}) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        m_buttons.append(b);
        buttons->addWidget(b);
    }
    buttons->insertStretch(1);
    layout->addLayout(buttons, 2, 0, 1, 2);
    connect(m_buttons.at(0), &QPushButton::clicked, this,
            [this] { m_help.showOnlineHelp(QStringLiteral("form1")); });
    connect(m_buttons.at(1), &QPushButton::clicked, this, &QWidget::hide);

    connect(&m_model, &MonitorModel::upstreamChanged, this,
            [this] { refresh(m_upstream, m_model.upstreamText(), m_upstreamStale = true); });
    connect(&m_model, &MonitorModel::downstreamChanged, this,
            [this] { refresh(m_downstream, m_model.downstreamText(), m_downstreamStale = true); });
    connect(&m_model, &MonitorModel::showRequested, this, [this] {
        show();
        raise();
    });

    Twips::fixedSize(9600, 6000, this);
    BlackWindow::centre(this);
}

QPushButton* Form1::button(const QString& caption) const {
    for (QPushButton* b : m_buttons) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

void Form1::setServerName(const QString& pop3Server) {
    setWindowTitle(caption() + QStringLiteral(" - ") + pop3Server);
}

void Form1::refresh(QPlainTextEdit* pane, const QString& text, bool& stale) {
    if (!isVisible())
        return;
    stale = false;
    pane->setPlainText(text);
    // The newest line in view.
    pane->moveCursor(QTextCursor::End);
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_upstreamStale)
        refresh(m_upstream, m_model.upstreamText(), m_upstreamStale);
    if (m_downstreamStale)
        refresh(m_downstream, m_model.downstreamText(), m_downstreamStale);
}

void Form1::closeEvent(QCloseEvent* event) {
    // The close button hides the window; it is never closed.
    event->ignore();
    hide();
}

} // namespace postwarden
