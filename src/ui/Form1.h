#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace postwarden {

class MonitorModel;
class OnlineHelp;

// "Email Server Monitor": the upstream and downstream traffic as the monitor's panes hold it.
// It exists hidden from start-up on; closing it only hides it, so the panes keep their text.
class Form1 final : public QWidget {
    Q_OBJECT
  public:
    Form1(MonitorModel& model, OnlineHelp& help, QWidget* parent = nullptr);

    static QString caption() { return QStringLiteral("Email Server Monitor"); }
    void setServerName(const QString& pop3Server);
    QPlainTextEdit* upstreamPane() const { return m_upstream; }
    QPlainTextEdit* downstreamPane() const { return m_downstream; }
    QPushButton* button(const QString& caption) const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // A hidden window catches up when it is shown, so that a busy poll pays nothing for it.
    void refresh(QPlainTextEdit* pane, const QString& text, bool& stale);

    MonitorModel& m_model;
    OnlineHelp& m_help;
    QPlainTextEdit* m_upstream = nullptr;
    QPlainTextEdit* m_downstream = nullptr;
    QList<QPushButton*> m_buttons;
    bool m_upstreamStale = true;
    bool m_downstreamStale = true;
};

} // namespace postwarden
