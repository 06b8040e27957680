#include "ui/ControlPanel.h"

#include "application/AppCore.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace postwarden {

ControlPanel::ControlPanel(QWidget* parent) : QWidget(parent) {
    setWindowTitle(AppCore::caption());
    auto* layout = new QVBoxLayout(this);
    m_server = new QLabel(this);
    layout->addWidget(m_server);
}

void ControlPanel::setServerName(const QString& pop3Server) {
    m_server->setText(pop3Server);
    setWindowTitle(AppCore::caption() + QStringLiteral(" - ") + pop3Server);
}

void ControlPanel::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // Closing the panel ends the program the orderly way, as "Exit" does.
    event->ignore();
    Q_EMIT closeRequested();
}

} // namespace postwarden
