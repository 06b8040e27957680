#include "ui/ImportPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace postwarden {

ImportPage::ImportPage(SenderLists& lists, MessageBoxes& boxes, OnlineHelp& help, FileChooser& chooser,
                       QWidget* parent)
    : QWidget(parent), m_model({lists, boxes, help, chooser}) {
    auto* layout = new QVBoxLayout(this);
    m_layout = layout;

    auto* group = new QGroupBox(QStringLiteral("Select Import Format"), this);
    auto* groupLayout = new QVBoxLayout(group);
    for (const AddressImport::Format format : AddressImport::formats()) {
        auto* button = new QRadioButton(AddressImport::caption(format), group);
        groupLayout->addWidget(button);
        m_formats.append(button);
        connect(button, &QRadioButton::toggled, this, [this, format](bool on) {
            if (on)
                m_model.setFormat(format);
        });
    }
    layout->addWidget(group);

    layout->addWidget(new QLabel(QStringLiteral("File To Import"), this));
    m_file = new QLineEdit(this);
    layout->addWidget(m_file);
    connect(m_file, &QLineEdit::textEdited, &m_model, &AddressImport::setBoxText);

    auto* buttons = new QHBoxLayout();
    m_select = new QPushButton(QStringLiteral("Select File"), this);
    m_import = new QPushButton(QStringLiteral("Import Selected File"), this);
    m_help = new QPushButton(QStringLiteral("Help"), this);
    buttons->addWidget(m_select);
    buttons->addWidget(m_import);
    buttons->addStretch();
    buttons->addWidget(m_help);
    layout->addLayout(buttons);
    // Shown while an import runs: busy while the file is read, then the share written.
    m_progress = new QProgressBar(this);
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    layout->addStretch();

    // The commands are awaited in the model; each click starts one and the page goes on.
    connect(m_select, &QPushButton::clicked, this, [this] { m_model.selectFile(); });
    connect(m_import, &QPushButton::clicked, this, [this] { m_model.importAddressFile(); });
    connect(m_help, &QPushButton::clicked, this, [this] { m_model.showHelp(); });
    connect(&m_model, &AddressImport::changed, this, &ImportPage::showModel);
    connect(&m_model, &AddressImport::progress, this, [this](qsizetype done, qsizetype total) {
        m_progress->setRange(0, static_cast<int>(total));
        m_progress->setValue(static_cast<int>(done));
    });
    showModel();
}

void ImportPage::addSection(QWidget* section) {
    section->setParent(this);
    // Above the stretch that closes the page.
    m_layout->insertWidget(m_layout->count() - 1, section);
}

void ImportPage::showModel() {
    const QList<AddressImport::Format> formats = AddressImport::formats();
    for (qsizetype i = 0; i < formats.size(); ++i) {
        if (formats.at(i) == m_model.format() && !m_formats.at(i)->isChecked())
            m_formats.at(i)->setChecked(true);
    }
    if (m_file->text() != m_model.boxText())
        m_file->setText(m_model.boxText());
    m_import->setEnabled(m_model.canImport());
    m_progress->setVisible(m_model.isImporting());
}

} // namespace postwarden
