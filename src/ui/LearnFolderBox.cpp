#include "ui/LearnFolderBox.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace postwarden {

LearnFolderBox::LearnFolderBox(FolderLearning::Parts parts, QWidget* parent)
    : QGroupBox(QStringLiteral("Learn from a mail folder"), parent), m_model(std::move(parts)) {
    auto* layout = new QVBoxLayout(this);
    m_path = new QLineEdit(this);
    m_path->setPlaceholderText(QStringLiteral("An mbox file or a Maildir"));
    layout->addWidget(m_path);
    connect(m_path, &QLineEdit::textEdited, &m_model,
            [this](const QString& text) { m_model.setPath(QDir::fromNativeSeparators(text.trimmed())); });

    auto* kinds = new QHBoxLayout();
    m_good = new QRadioButton(QStringLiteral("Good mail"), this);
    m_spam = new QRadioButton(QStringLiteral("Spam"), this);
    kinds->addWidget(m_good);
    kinds->addWidget(m_spam);
    kinds->addStretch();
    layout->addLayout(kinds);
    connect(m_good, &QRadioButton::toggled, &m_model, [this](bool on) {
        if (on)
            m_model.setKind(TokenCounts::Kind::Good);
    });
    connect(m_spam, &QRadioButton::toggled, &m_model, [this](bool on) {
        if (on)
            m_model.setKind(TokenCounts::Kind::Spam);
    });

    auto* buttons = new QHBoxLayout();
    m_mbox = new QPushButton(QStringLiteral("Select mbox File"), this);
    m_maildir = new QPushButton(QStringLiteral("Select Maildir"), this);
    m_learn = new QPushButton(QStringLiteral("Learn"), this);
    buttons->addWidget(m_mbox);
    buttons->addWidget(m_maildir);
    buttons->addStretch();
    buttons->addWidget(m_learn);
    layout->addLayout(buttons);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    m_learned = new QLabel(this);
    layout->addWidget(m_learned);

    connect(m_mbox, &QPushButton::clicked, this, [this] { m_model.selectMbox(); });
    connect(m_maildir, &QPushButton::clicked, this, [this] { m_model.selectMaildir(); });
    connect(m_learn, &QPushButton::clicked, this, [this] {
        m_progress->setValue(0);
        m_learned->clear();
        m_model.learnChosen();
    });
    connect(&m_model, &FolderLearning::changed, this, &LearnFolderBox::showModel);
    connect(&m_model, &FolderLearning::progress, this, [this](int permille, qint64 learned) {
        m_progress->setValue(permille);
        m_learned->setText(QStringLiteral("%1 messages learned").arg(learned));
    });
    connect(&m_model, &FolderLearning::learningFinished, this, [this](const FolderLearning::Result& result) {
        m_learned->setText(QStringLiteral("%1 messages learned").arg(result.learned));
    });
    showModel();
}

void LearnFolderBox::showModel() {
    const QString shown = QDir::toNativeSeparators(m_model.path());
    if (QDir::fromNativeSeparators(m_path->text().trimmed()) != m_model.path())
        m_path->setText(shown);
    QRadioButton* const kind = m_model.kind() == TokenCounts::Kind::Good ? m_good : m_spam;
    if (!kind->isChecked())
        kind->setChecked(true);
    const bool learning = m_model.isLearning();
    m_learn->setEnabled(m_model.canLearn());
    m_mbox->setEnabled(!learning);
    m_maildir->setEnabled(!learning);
    m_path->setReadOnly(learning);
    m_progress->setVisible(learning);
}

} // namespace postwarden
