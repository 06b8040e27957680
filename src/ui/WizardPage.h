#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace postwarden {

// What the setup wizard's pages share: the caption, white on black, a heading, and "Cancel",
// "< Back" and a forward button along the bottom. Closing the window asks like "Cancel".
class WizardPage : public QWidget {
    Q_OBJECT
  public:
    static QString caption() { return QStringLiteral("Postwarden! Setup Wizard"); }

    QString heading() const { return m_heading->text(); }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* forwardButton() const { return m_forward; }
    // Once set, closing the window really closes it.
    void allowClose() { m_closing = true; }

  Q_SIGNALS:
    void cancelRequested();
    void backRequested();
    void forwardRequested();

  protected:
    WizardPage(const QString& heading, const QString& forward, QWidget* parent);
    // Where a page puts its own controls, between the heading and the buttons.
    QVBoxLayout* content() const { return m_content; }
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* m_heading = nullptr;
    QVBoxLayout* m_content = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    bool m_closing = false;
};

} // namespace postwarden
