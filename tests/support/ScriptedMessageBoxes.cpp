#include "support/ScriptedMessageBoxes.h"

namespace postwarden::test {

QCoro::Task<MessageBoxes::Answer> ScriptedMessageBoxes::ask(QString text, QString title, Buttons buttons,
                                                            Icon icon) {
    shown.append({text, title, buttons, icon});
    if (buttons == Buttons::Ok)
        co_return Answer::Ok;
    co_return script.isEmpty() ? fallback : script.dequeue();
}

void ScriptedMessageBoxes::tell(QString text, QString title, Icon icon) {
    shown.append({text, title, Buttons::Ok, icon});
}

QStringList ScriptedMessageBoxes::texts() const {
    QStringList out;
    for (const Shown& s : shown)
        out.append(s.text);
    return out;
}

} // namespace postwarden::test
