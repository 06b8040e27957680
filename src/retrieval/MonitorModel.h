#pragma once

#include <QObject>
#include <QString>

namespace postwarden {

// The two panes of the "Email Server Monitor" window: the upstream pane ("From Upstream")
// with the POP3 client's traffic, and the downstream pane ("From Downstream") with the local
// POP3 server's and the SMTP relay's traffic. Each writer has its own trimming rule so that a
// pane never grows without bound; passwords and message contents from upstream never show.
// The window only displays these texts.
class MonitorModel final : public QObject {
    Q_OBJECT
  public:
    static constexpr qsizetype commandLimit = 28000;
    static constexpr qsizetype commandCut = 4999;
    static constexpr qsizetype replyLimit = 24000;
    static constexpr qsizetype replyKeep = 4000;
    static constexpr qsizetype replyCut = 3999;
    static constexpr qsizetype serverLineLimit = 20000;
    static constexpr qsizetype serverLineCut = 19999;
    static constexpr qsizetype relayLimit = 28000;
    static constexpr qsizetype relayCut = 27999;

    explicit MonitorModel(QObject* parent = nullptr);

    const QString& upstreamText() const { return m_upstream; }
    const QString& downstreamText() const { return m_downstream; }

    // A command sent to the POP3 server; the masked one (the password) shows as "**PRIVATE**".
    void appendUpstreamCommand(const QString& command, bool masked);
    // Text received from the POP3 server; nothing while a message is being downloaded.
    void addText1(const QString& text, bool downloading);
    // A command received by the local POP3 server; a password shows as "PASS **PRIVATE**".
    void appendClientCommand(const QString& command);
    // A line sent by the local POP3 server, with its CR LF.
    void appendServerLine(const QString& line);
    // Text from the mail client on the SMTP relay.
    void appendRelayText(const QString& text);

    // Asks the window to show itself.
    void requestShow() { Q_EMIT showRequested(); }

    static QString privateText() { return QStringLiteral("**PRIVATE**\r\n"); }
    static QString tooLargeText() { return QStringLiteral("Data segment too large to display.\r\n"); }

  Q_SIGNALS:
    void upstreamChanged();
    void downstreamChanged();
    void showRequested();

  private:
    QString m_upstream;
    QString m_downstream;
};

} // namespace postwarden
