#include "filtering/ResearcherPanes.h"

namespace postwarden {

ResearcherPanes::ResearcherPanes(QObject* parent) : QObject(parent) {
    resetPanes();
}

void ResearcherPanes::resetPanes() {
    m_input.clear();
    m_results = initialResults();
    m_status = initialStatus();
    Q_EMIT inputChanged();
    Q_EMIT resultsChanged();
    Q_EMIT statusChanged();
}

void ResearcherPanes::setInput(const QString& text) {
    m_input = text;
    Q_EMIT inputChanged();
}

void ResearcherPanes::clearResults() {
    m_results.clear();
    Q_EMIT resultsChanged();
}

void ResearcherPanes::appendResult(const QString& line) {
    m_results += line;
    Q_EMIT resultsChanged();
}

void ResearcherPanes::showStatus(const QString& text) {
    if (m_status.size() + text.size() > statusLimit) {
        const qsizetype keep = std::max<qsizetype>(0, statusLimit - text.size() + 1);
        // In place: the pane is full for good once many messages have passed.
        if (keep < m_status.size())
            m_status.remove(0, m_status.size() - keep);
    }
    m_status += text;
    m_status += QStringLiteral("\r\n====\r\n");
    Q_EMIT statusChanged();
}

} // namespace postwarden
