#pragma once

#include "application/AddressImport.h"

#include <QList>
#include <QWidget>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace postwarden {

class FileChooser;
class MessageBoxes;
class OnlineHelp;
class SenderLists;

// The content of the Tools dialog's "Import" tab: the format choice, the file chooser and the
// import into the trusted-sender list. The state and the commands are AddressImport's.
class ImportPage final : public QWidget {
    Q_OBJECT
  public:
    ImportPage(SenderLists& lists, MessageBoxes& boxes, OnlineHelp& help, FileChooser& chooser,
               QWidget* parent = nullptr);

    AddressImport& model() { return m_model; }
    // Adds a section of its own below the address book import ("Learn from a mail folder").
    void addSection(QWidget* section);

  private:
    void showModel();

    AddressImport m_model;
    QList<QRadioButton*> m_formats;
    QLineEdit* m_file = nullptr;
    QPushButton* m_select = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_help = nullptr;
    QProgressBar* m_progress = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace postwarden
