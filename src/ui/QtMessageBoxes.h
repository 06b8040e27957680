#pragma once

#include "platform/MessageBoxes.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace postwarden {

// Message boxes as QMessageBox windows, opened window-modal and awaited through their
// finished signal rather than a nested event loop.
class QtMessageBoxes final : public MessageBoxes {
  public:
    QCoro::Task<Answer> ask(QString text, QString title, Buttons buttons, Icon icon) override;
    void tell(QString text, QString title, Icon icon) override;

    // The program is ending: every open box is answered No (or OK), and any box asked for
    // after this is answered the same way without being shown.
    void closeAll();

  private:
    QList<QPointer<QMessageBox>> m_open;
    bool m_closed = false;
};

} // namespace postwarden
