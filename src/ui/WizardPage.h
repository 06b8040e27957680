#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace postwarden {

// What the setup wizard's pages share: the caption, white on black, a heading, and "Cancel",
// "< Back" and a forward button along the bottom. As in a dialog, Return presses the forward
// button and Escape "Cancel"; closing the window asks like "Cancel".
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
    // Tab goes through the page's own controls first, from `first` to `last`, then the buttons;
    // `first` has the focus when the page is shown.
    void setFocusChain(QWidget* first, QWidget* last);
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* m_heading = nullptr;
    QVBoxLayout* m_content = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    QWidget* m_firstFocus = nullptr;
    bool m_closing = false;
};

} // namespace postwarden
