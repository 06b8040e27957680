#pragma once

#include "platform/FileChooser.h"

#include <QList>
#include <QQueue>
#include <QString>

namespace postwarden::test {

// Answers the open-file dialog from a script (empty text is Cancel) and records every time
// it was shown.
class ScriptedFileChooser final : public FileChooser {
  public:
    struct Shown {
        QString filters;
        int selected = 0;
        QString start;
    };

    QQueue<QString> script;
    QList<Shown> shown;

    QCoro::Task<QString> chooseFile(QString filters, int selected, QString start) override {
        shown.append({filters, selected, start});
        co_return script.isEmpty() ? QString() : script.dequeue();
    }

    // Folders are answered from the same script; the filters of a folder's showing are empty.
    QCoro::Task<QString> chooseFolder(QString start) override {
        shown.append({QString(), 0, start});
        co_return script.isEmpty() ? QString() : script.dequeue();
    }
};

} // namespace postwarden::test
