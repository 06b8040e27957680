#include "ui/QtMessageBoxes.h"

#include <QMessageBox>
#include <coroutine>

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
    box->setStandardButtons(buttons == MessageBoxes::Buttons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                                                    : QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}
// Resumes the awaiting coroutine as soon as the box is answered, inside the finished signal,
// so that nothing is left queued when the program ends right after an answer.
struct Answered {
    QMessageBox* box;
    int result = QMessageBox::No;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        QObject::connect(
            box, &QMessageBox::finished, box,
            [this, waiting](int r) {
                result = r;
                waiting.resume();
            },
            Qt::SingleShotConnection);
    }
    int await_resume() const noexcept { return result; }
};
} // namespace

QCoro::Task<MessageBoxes::Answer> QtMessageBoxes::ask(QString text, QString title, Buttons buttons,
                                                      Icon icon) {
    if (m_closed)
        co_return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    QPointer<QMessageBox> box = makeBox(text, title, buttons, icon);
    m_open.removeAll(nullptr);
    m_open.append(box);
    box->open();
    const int result = co_await Answered{box.data()};
    if (buttons == Buttons::Ok)
        co_return Answer::Ok;
    co_return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void QtMessageBoxes::tell(QString text, QString title, Icon icon) {
    if (m_closed)
        return;
    QMessageBox* box = makeBox(text, title, Buttons::Ok, icon);
    m_open.removeAll(nullptr);
    m_open.append(box);
    box->open();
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
