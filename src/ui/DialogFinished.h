#pragma once

#include <QDialog>
#include <coroutine>

namespace postwarden {

// Awaits a dialog opened with open(): the awaiting coroutine resumes inside the dialog's
// finished signal with its result, so that nothing is left queued when the program ends right
// after an answer, and no nested event loop runs.
struct DialogFinished {
    QDialog* dialog;
    int result = QDialog::Rejected;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        QObject::connect(
            dialog, &QDialog::finished, dialog,
            [this, waiting](int r) {
                result = r;
                waiting.resume();
            },
            Qt::SingleShotConnection);
    }
    int await_resume() const noexcept { return result; }
};

} // namespace postwarden
