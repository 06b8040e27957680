#include "support/ScriptedMessageBoxes.h"

#include <utility>

namespace postwarden::test {

QCoro::Task<MessageBoxes::Answer> ScriptedMessageBoxes::ask(QString text, QString title, Buttons buttons,
                                                            Icon icon) {
    shown.append({text, title, buttons, icon});
    if (buttons == Buttons::Ok && holdOkBoxes)
        co_await Hold{this};
    if (buttons == Buttons::Ok)
        co_return Answer::Ok;
    co_return script.isEmpty() ? fallback : script.dequeue();
}

void ScriptedMessageBoxes::tell(QString text, QString title, Icon icon) {
    shown.append({text, title, Buttons::Ok, icon});
}

void ScriptedMessageBoxes::closeHeld() {
    const QList<std::coroutine_handle<>> held = std::exchange(m_held, {});
    for (std::coroutine_handle<> box : held)
        box.resume();
}

QStringList ScriptedMessageBoxes::texts() const {
    QStringList out;
    for (const Shown& s : shown)
        out.append(s.text);
    return out;
}

} // namespace postwarden::test
