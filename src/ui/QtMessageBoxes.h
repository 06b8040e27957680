#pragma once

#include "platform/MessageBoxes.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace postwarden {

class LogFile;

// Message boxes as QMessageBox windows, opened window-modal and awaited through their
// finished signal rather than a nested event loop.
class QtMessageBoxes final : public MessageBoxes {
  public:
    // Every box shown is also written to `log`, when given, so that log.txt tells what the user
    // was told.
    explicit QtMessageBoxes(LogFile* log = nullptr) : m_log(log) {}

    QCoro::Task<Answer> ask(QString text, QString title, Buttons buttons, Icon icon) override;
    void tell(QString text, QString title, Icon icon) override;

    // The program is ending: every open box is answered No (or OK), and any box asked for
    // after this is answered the same way without being shown.
    void closeAll();

  private:
    QMessageBox* show(const QString& text, const QString& title, Buttons buttons, Icon icon);

    LogFile* m_log;
    QList<QPointer<QMessageBox>> m_open;
    bool m_closed = false;
};

} // namespace postwarden
