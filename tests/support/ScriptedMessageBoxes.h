#pragma once

#include "platform/MessageBoxes.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <algorithm>
#include <coroutine>

namespace postwarden::test {

// Answers message boxes from a script and records every box it was shown.
class ScriptedMessageBoxes final : public MessageBoxes {
  public:
    struct Shown {
        QString text;
        QString title;
        Buttons buttons;
        Icon icon;
    };

    // Answers given in order; when the script runs out, Yes/No boxes get `fallback`.
    QQueue<Answer> script;
    Answer fallback = Answer::Yes;
    QList<Shown> shown;
    // When set, a box asked with an OK button stays open until closeHeld(), as a user who has
    // not clicked yet leaves it.
    bool holdOkBoxes = false;
    int openBoxes() const { return static_cast<int>(m_held.size()); }
    // The most boxes held open at once.
    int mostOpen = 0;
    void closeHeld();

    QCoro::Task<Answer> ask(QString text, QString title, Buttons buttons, Icon icon) override;
    void tell(QString text, QString title, Icon icon) override;

    QStringList texts() const;

  private:
    struct Hold {
        ScriptedMessageBoxes* self;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            self->m_held.append(waiter);
            self->mostOpen = std::max(self->mostOpen, self->openBoxes());
        }
        void await_resume() const noexcept {}
    };
    QList<std::coroutine_handle<>> m_held;
};

} // namespace postwarden::test
