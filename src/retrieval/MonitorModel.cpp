#include "retrieval/MonitorModel.h"

namespace postwarden {

MonitorModel::MonitorModel(QObject* parent) : QObject(parent) {}

void MonitorModel::appendUpstreamCommand(const QString& command, bool masked) {
    const QString shown = masked ? privateText() : command;
    while (!m_upstream.isEmpty() && m_upstream.size() + shown.size() > commandLimit)
        m_upstream.remove(0, commandCut);
    m_upstream += shown;
    Q_EMIT upstreamChanged();
}

void MonitorModel::addText1(const QString& text, bool downloading) {
    // Message contents never reach the pane.
    if (downloading)
        return;
    if (text.size() >= replyLimit) {
        m_upstream.clear();
        Q_EMIT upstreamChanged();
        return;
    }
    while (m_upstream.size() + text.size() > replyLimit && m_upstream.size() >= replyKeep)
        m_upstream.remove(0, replyCut);
    m_upstream += text;
    Q_EMIT upstreamChanged();
}

void MonitorModel::appendClientCommand(const QString& command) {
    // Mail clients may send the command in any letter case; the password never shows.
    const QString shown = command.startsWith(QLatin1String("PASS "), Qt::CaseInsensitive)
                              ? QStringLiteral("PASS ") + privateText()
                              : command;
    // A chatty client must not grow the pane without end: cut it like the upstream commands.
    while (!m_downstream.isEmpty() && m_downstream.size() + shown.size() > commandLimit)
        m_downstream.remove(0, commandCut);
    m_downstream += shown;
    Q_EMIT downstreamChanged();
}

void MonitorModel::appendServerLine(const QString& line) {
    const qsizetype total = m_downstream.size() + line.size();
    if (total <= serverLineLimit) {
        m_downstream += line;
    } else if (total < 2 * serverLineLimit) {
        m_downstream.remove(0, serverLineCut);
        m_downstream += line;
    } else {
        m_downstream = tooLargeText();
    }
    Q_EMIT downstreamChanged();
}

void MonitorModel::appendRelayText(const QString& text) {
    const qsizetype total = m_downstream.size() + text.size();
    if (total <= relayLimit) {
        m_downstream += text;
    } else if (total < 2 * relayLimit) {
        m_downstream.remove(0, relayCut);
        m_downstream += text;
    } else {
        m_downstream = tooLargeText();
    }
    Q_EMIT downstreamChanged();
}

} // namespace postwarden
