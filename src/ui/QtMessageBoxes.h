#pragma once

#include "platform/MessageBoxes.h"

#include <QPointer>
#include <QWidget>

namespace postwarden {

// Message boxes as QMessageBox windows, opened window-modal and awaited through their
// finished signal rather than a nested event loop.
class QtMessageBoxes final : public MessageBoxes {
public:
    QCoro::Task<Answer> ask(QString text, QString title, Buttons buttons, Icon icon) override;
    void tell(QString text, QString title, Icon icon) override;
};

} // namespace postwarden
