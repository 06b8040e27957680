#include "ui/QtMessageBoxes.h"

#include "ui/DialogFinished.h"
#include "utilities/LogFile.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace postwarden {

namespace {
QMessageBox* makeBox(const QString& text, const QString& title, MessageBoxes::Buttons buttons,
                     MessageBoxes::Icon icon) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title.isEmpty() ? MessageBoxes::programTitle() : title);
    box->setText(text);
    switch (icon) {
    case MessageBoxes::Icon::None:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case MessageBoxes::Icon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case MessageBoxes::Icon::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case MessageBoxes::Icon::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    box->setStandardButtons(buttons == MessageBoxes::Buttons::Ok ? QMessageBox::Ok
                                                                 : (QMessageBox::Yes | QMessageBox::No));
    if (buttons == MessageBoxes::Buttons::SignIn) {
        box->button(QMessageBox::Yes)->setText(QStringLiteral("Sign in again"));
        box->button(QMessageBox::No)->setText(QStringLiteral("Later"));
    }
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}
} // namespace

QCoro::Task<MessageBoxes::Answer> QtMessageBoxes::ask(QString text, QString title, Buttons buttons,
                                                      Icon icon) {
    if (m_closed)
        co_return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    QPointer<QMessageBox> box = show(text, title, buttons, icon);
    const int result = co_await DialogFinished{box.data()};
    if (buttons == Buttons::Ok)
        co_return Answer::Ok;
    co_return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void QtMessageBoxes::tell(QString text, QString title, Icon icon) {
    if (m_closed)
        return;
    show(text, title, Buttons::Ok, icon);
}

QMessageBox* QtMessageBoxes::show(const QString& text, const QString& title, Buttons buttons, Icon icon) {
    if (m_log)
        m_log->writeLog(QStringLiteral("Message box: ") + text.simplified() + QStringLiteral("\r\n"));
    QMessageBox* box = makeBox(text, title, buttons, icon);
    m_open.removeAll(nullptr);
    m_open.append(box);
    box->open();
    return box;
}

void QtMessageBoxes::closeAll() {
    m_closed = true;
    const auto open = m_open;
    m_open.clear();
    for (const QPointer<QMessageBox>& box : open) {
        if (box)
            box->done(QMessageBox::No);
    }
}

} // namespace postwarden
