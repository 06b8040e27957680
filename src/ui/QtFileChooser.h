#pragma once

#include "platform/FileChooser.h"

#include <QPointer>
#include <QWidget>

namespace postwarden {

// The open-file dialog as a QFileDialog, opened window-modal over its parent and awaited
// through its finished signal rather than a nested event loop.
class QtFileChooser final : public FileChooser {
  public:
    explicit QtFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}

    QCoro::Task<QString> chooseFile(QString filters, int selected, QString start) override;
    QCoro::Task<QString> chooseFolder(QString start) override;

    // The dialog's name filters for a "|"-separated list of descriptions and patterns.
    static QStringList nameFilters(const QString& filters);

  private:
    QPointer<QWidget> m_parent;
};

} // namespace postwarden
