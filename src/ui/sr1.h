#pragma once

#include <QCoro/QCoroTask>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace postwarden {

class DnsblCheck;
class OnlineHelp;
class ResearcherPanes;

// "Spam Researcher": the researcher's input, results and status panes as the core keeps them,
// and "Go!", which scans the input against the blocklists in use without holding up the window.
class sr1 final : public QWidget {
    Q_OBJECT
  public:
    sr1(ResearcherPanes& panes, DnsblCheck& dnsbl, OnlineHelp& help, QWidget* parent = nullptr);

    static QString caption() { return QStringLiteral("Spam Researcher"); }
    void setServerName(const QString& pop3Server);
    // "Go!" is hidden until the tools dialog's "Test" shows it.
    void showGoButton();
    // The tools dialog's "Exit" hides the window and "Go!" again.
    void hideGoButton();

    QPlainTextEdit* inputPane() const { return m_input; }
    QPlainTextEdit* resultsPane() const { return m_results; }
    QPlainTextEdit* statusPane() const { return m_status; }
    QPushButton* button(const QString& caption) const;
    // Whether a scan started with "Go!" is still under way.
    bool isScanning() const { return m_scanning; }

  Q_SIGNALS:
    void scanFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QCoro::Task<> go();
    void showPane(QPlainTextEdit* pane, const QString& text);
    void showInput();

    ResearcherPanes& m_panes;
    DnsblCheck& m_dnsbl;
    OnlineHelp& m_help;
    QPlainTextEdit* m_input = nullptr;
    QPlainTextEdit* m_results = nullptr;
    QPlainTextEdit* m_status = nullptr;
    QList<QPushButton*> m_buttons;
    bool m_scanning = false;
    bool m_writingInput = false;
    bool m_stale = true;
};

} // namespace postwarden
