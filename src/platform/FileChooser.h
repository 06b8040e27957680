#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

// The desktop's open-file dialog, awaited rather than run in a nested event loop. The real
// implementation shows a QFileDialog; tests script the answers.
class FileChooser {
  public:
    virtual ~FileChooser() = default;

    // `filters` is a list of descriptions and their patterns, all separated by "|"
    // ("Text (*.txt;*.csv)|*.txt;*.csv|ALL (*.*)|*.*"); `selected` is the 0-based entry shown
    // first and `start` the file name the dialog opens on. The chosen file's full path, or
    // empty text when the user cancelled.
    virtual QCoro::Task<QString> chooseFile(QString filters, int selected, QString start) = 0;
    // The same for a folder: its full path, or empty text when the user cancelled.
    virtual QCoro::Task<QString> chooseFolder(QString start) = 0;
};

} // namespace postwarden
