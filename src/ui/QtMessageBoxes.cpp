#include "ui/QtMessageBoxes.h"

#include <QCoro/QCoroSignal>
#include <QMessageBox>

namespace postwarden {

namespace {
QMessageBox* makeBox(const QString& text, const QString& title, MessageBoxes::Buttons buttons, MessageBoxes::Icon icon) {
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
    box->setStandardButtons(buttons == MessageBoxes::Buttons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                                                    : QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}
} // namespace

QCoro::Task<MessageBoxes::Answer> QtMessageBoxes::ask(QString text, QString title, Buttons buttons, Icon icon) {
    QPointer<QMessageBox> box = makeBox(text, title, buttons, icon);
    box->open();
    const auto result = co_await qCoro(box.data(), &QMessageBox::finished);
    if (buttons == Buttons::Ok)
        co_return Answer::Ok;
    co_return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void QtMessageBoxes::tell(QString text, QString title, Icon icon) {
    makeBox(text, title, Buttons::Ok, icon)->open();
}

} // namespace postwarden
