#pragma once

#include "platform/MessageBoxes.h"

#include <QList>
#include <QQueue>
#include <QString>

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

    QCoro::Task<Answer> ask(QString text, QString title, Buttons buttons, Icon icon) override;
    void tell(QString text, QString title, Icon icon) override;

    QStringList texts() const;
};

} // namespace postwarden::test
