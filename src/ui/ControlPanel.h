#pragma once

#include <QLabel>
#include <QWidget>

namespace postwarden {

// The program's main window. Closing it ends the program.
class ControlPanel final : public QWidget {
    Q_OBJECT
  public:
    explicit ControlPanel(QWidget* parent = nullptr);

    void setServerName(const QString& pop3Server);
    // Once set, closing the window really closes it.
    void allowClose() { m_closing = true; }

  Q_SIGNALS:
    void closeRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* m_server = nullptr;
    bool m_closing = false;
};

} // namespace postwarden
