#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace postwarden {

class ControlPanelActions;

// The program's main window, small and fixed, white on black. It lives hidden in the system
// tray; closing it ends the program. It sees every key pressed while it is active before its
// buttons do.
class ControlPanel final : public QWidget {
    Q_OBJECT
  public:
    explicit ControlPanel(ControlPanelActions& actions, QWidget* parent = nullptr);

    void setServerName(const QString& pop3Server);
    // Once set, closing the window really closes it.
    void allowClose() { m_closing = true; }

    // The six buttons, in their order: two rows of three.
    static QStringList buttonCaptions();
    QPushButton* button(const QString& caption) const;

  Q_SIGNALS:
    void closeRequested();
    void exitRequested();
    // The user minimised the window.
    void minimised();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void keyPressed(const QKeyEvent* event);

    ControlPanelActions& m_actions;
    QLabel* m_server = nullptr;
    QList<QPushButton*> m_buttons;
    bool m_closing = false;
};

} // namespace postwarden
