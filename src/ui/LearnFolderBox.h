#pragma once

#include "application/FolderLearning.h"

#include <QGroupBox>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace postwarden {

// "Learn from a mail folder", in the Tools dialog's Import tab: the mbox file or Maildir, good
// mail or spam, and the learning's progress. The state and the commands are FolderLearning's.
class LearnFolderBox final : public QGroupBox {
    Q_OBJECT
  public:
    explicit LearnFolderBox(FolderLearning::Parts parts, QWidget* parent = nullptr);

    FolderLearning& model() { return m_model; }

  private:
    void showModel();

    FolderLearning m_model;
    QLineEdit* m_path = nullptr;
    QRadioButton* m_good = nullptr;
    QRadioButton* m_spam = nullptr;
    QPushButton* m_mbox = nullptr;
    QPushButton* m_maildir = nullptr;
    QPushButton* m_learn = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_learned = nullptr;
};

} // namespace postwarden
