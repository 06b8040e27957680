#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

// Modal message boxes with fixed English texts. The answer is awaited, never waited for in a
// nested event loop. The real implementation shows a QMessageBox; tests script the answers.
class MessageBoxes {
  public:
    // SignIn: "Sign in again" (answered Yes) and "Later" (answered No).
    enum class Buttons { Ok, YesNo, SignIn };
    enum class Icon { None, Information, Warning, Critical };
    enum class Answer { Ok, Yes, No };

    virtual ~MessageBoxes() = default;

    // An empty title means the program's title.
    virtual QCoro::Task<Answer> ask(QString text, QString title, Buttons buttons, Icon icon) = 0;

    // Shows a box with an OK button and goes on without waiting for it.
    virtual void tell(QString text, QString title = {}, Icon icon = Icon::None) = 0;

    static QString programTitle() { return QStringLiteral("Postwarden!"); }
};

} // namespace postwarden
