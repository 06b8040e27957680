#include "ui/AdditionalInformation.h"

#include "ui/BlackWindow.h"
#include "ui/Twips.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace postwarden {

QString AdditionalInformation::note() {
    return QStringLiteral("Every spam that Postwarden turned away is one you never had to open,\n"
                          "read past, or delete by hand.\n"
                          "\n"
                          "Count a few seconds for each, and the statistics tab is really a\n"
                          "tally of time handed back to you: time for a cup of coffee, a walk\n"
                          "around the block, or a letter to someone you actually want to hear from.\n"
                          "\n"
                          "The spam bytes never reached your mail client, so they never took up\n"
                          "room in its folders either.\n"
                          "\n"
                          "Keep the trusted list growing (every address you write to joins it)\n"
                          "and check \"Waiting Your Decision\" now and then: the fewer guesses\n"
                          "Postwarden has to make, the better it guesses.\n");
}

AdditionalInformation::AdditionalInformation(QWidget* parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(caption());
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(note(), this);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Courier New"), 9);
    font.setStyleHint(QFont::Monospace);
    font.setBold(true);
    m_text->setFont(font);
    layout->addWidget(m_text);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    connect(exit, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(exit, 0, Qt::AlignRight);
    Twips::fixedSize(7620, 5190, this);
    BlackWindow::centre(this);
}

} // namespace postwarden
