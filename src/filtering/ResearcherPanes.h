#pragma once

#include <QObject>
#include <QString>

namespace postwarden {

// The Spam Researcher's three panes and its state, kept in the core so that the DNSBL check
// and the filter chain can write to them whether the window is shown or not. The window only
// shows this model.
class ResearcherPanes final : public QObject {
    Q_OBJECT
  public:
    static constexpr qsizetype statusLimit = 29000;
    static constexpr qsizetype inputLimit = 24000;

    explicit ResearcherPanes(QObject* parent = nullptr);

    static QString initialResults() { return QStringLiteral("Results will be displayed here.\r\n"); }
    static QString initialStatus() {
        return QStringLiteral("Status of mesage will appear here, please wait...\r\n");
    }
    static QString testPrompt() {
        return QStringLiteral("Paste your i.p.s or email headers here, then press the GO button.");
    }

    const QString& input() const { return m_input; }
    const QString& results() const { return m_results; }
    const QString& status() const { return m_status; }

    void setInput(const QString& text);
    void clearResults();
    void appendResult(const QString& line);
    // Appends an entry, CR LF, "====" and CR LF; the pane keeps only its newest characters
    // once it would pass 29000.
    void showStatus(const QString& text);

    // "Exit": the panes start from their initial contents the next time the window opens.
    void resetPanes();

    // Debug mode shows the window while messages are filtered; "Test" shows it with "Go!".
    void requestShow() { Q_EMIT showRequested(); }

    // The user's POP3 server as last learned; kept for the whole run.
    QString mailServerIP;
    // The highest rounded score of the current scan.
    int dnsblScore = 0;

  Q_SIGNALS:
    void inputChanged();
    void resultsChanged();
    void statusChanged();
    void showRequested();

  private:
    QString m_input;
    QString m_results;
    QString m_status;
};

} // namespace postwarden
