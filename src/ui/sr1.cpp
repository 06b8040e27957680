#include "ui/sr1.h"

#include "application/OnlineHelp.h"
#include "filtering/DnsblCheck.h"
#include "filtering/ResearcherPanes.h"
#include "ui/BlackWindow.h"
#include "ui/Twips.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace postwarden {

sr1::sr1(ResearcherPanes& panes, DnsblCheck& dnsbl, OnlineHelp& help, QWidget* parent)
    : QWidget(parent, Qt::Window), m_panes(panes), m_dnsbl(dnsbl), m_help(help) {
    setWindowTitle(caption());
    BlackWindow::paint(this);
    auto* layout = new QVBoxLayout(this);
    const auto pane = [this, layout](bool editable, int stretch) {
        auto* text = new QPlainTextEdit(this);
        text->setReadOnly(!editable);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        layout->addWidget(text, stretch);
        return text;
    };
    m_input = pane(true, 3);
    m_results = pane(false, 2);
    m_status = pane(false, 3);

    auto* buttons = new QHBoxLayout();
    for (const QString& text : {QStringLiteral("Go!"), QStringLiteral("Help"), QStringLiteral("Exit")}) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        m_buttons.append(b);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    m_buttons.at(0)->hide();
    connect(m_buttons.at(0), &QPushButton::clicked, this, [this] { go(); });
    connect(m_buttons.at(1), &QPushButton::clicked, this,
            [this] { m_help.showOnlineHelp(QStringLiteral("sr1")); });
    connect(m_buttons.at(2), &QPushButton::clicked, this, &QWidget::close);

    connect(m_input, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_writingInput)
            m_panes.setInput(m_input->toPlainText());
    });
    connect(&m_panes, &ResearcherPanes::inputChanged, this, [this] {
        if (!isVisible())
            m_stale = true;
        else
            showInput();
    });
    connect(&m_panes, &ResearcherPanes::resultsChanged, this,
            [this] { showPane(m_results, m_panes.results()); });
    connect(&m_panes, &ResearcherPanes::statusChanged, this,
            [this] { showPane(m_status, m_panes.status()); });
    connect(&m_panes, &ResearcherPanes::showRequested, this, [this] {
        show();
        raise();
    });
    const QSize size = Twips::toPixels(8400, 7200, this);
    resize(size.expandedTo(layout->minimumSize()));
    setMinimumSize(layout->minimumSize());
    BlackWindow::centre(this);
}

QPushButton* sr1::button(const QString& caption) const {
    for (QPushButton* b : m_buttons) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

void sr1::setServerName(const QString& pop3Server) {
    setWindowTitle(caption() + QStringLiteral(" - ") + pop3Server);
}

void sr1::showGoButton() {
    m_buttons.at(0)->show();
}

void sr1::hideGoButton() {
    m_buttons.at(0)->hide();
}

void sr1::showInput() {
    if (m_input->toPlainText() == m_panes.input())
        return;
    m_writingInput = true;
    m_input->setPlainText(m_panes.input());
    m_writingInput = false;
}

void sr1::showPane(QPlainTextEdit* pane, const QString& text) {
    // A hidden window catches up when it is shown, so that filtering pays nothing for it.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    pane->setPlainText(text);
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

QCoro::Task<> sr1::go() {
    if (m_scanning)
        co_return;
    // The look-ups are awaited: the window keeps answering while they run.
    QPointer<sr1> self(this);
    m_scanning = true;
    m_buttons.at(0)->setEnabled(false);
    co_await m_dnsbl.go();
    if (!self)
        co_return;
    m_scanning = false;
    m_buttons.at(0)->setEnabled(true);
    Q_EMIT scanFinished();
}

void sr1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_stale)
        return;
    m_stale = false;
    showInput();
    showPane(m_results, m_panes.results());
    showPane(m_status, m_panes.status());
}

void sr1::closeEvent(QCloseEvent* event) {
    // "Exit": the panes start from their first contents the next time the window opens.
    m_panes.resetPanes();
    m_buttons.at(0)->hide();
    event->accept();
}

} // namespace postwarden
