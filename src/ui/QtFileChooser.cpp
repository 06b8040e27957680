#include "ui/QtFileChooser.h"

#include "ui/DialogFinished.h"

#include <QFileDialog>

namespace postwarden {

QStringList QtFileChooser::nameFilters(const QString& filters) {
    // Each description is shown with its patterns in the form the dialog reads:
    // blank-separated, and "*" for every file.
    const QStringList parts = filters.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i).trimmed();
        const qsizetype paren = description.indexOf(u'(');
        if (paren > 0)
            description = description.first(paren).trimmed();
        QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == u"*.*")
                p = QStringLiteral("*");
        }
        out.append(QStringLiteral("%1 (%2)").arg(description, patterns.join(u' ')));
    }
    return out;
}

QCoro::Task<QString> QtFileChooser::chooseFile(QString filters, int selected, QString start) {
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList names = nameFilters(filters);
    dialog->setNameFilters(names);
    if (selected >= 0 && selected < names.size())
        dialog->selectNameFilter(names.at(selected));
    if (!start.isEmpty())
        dialog->selectFile(start);
    dialog->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    QFileDialog* raw = dialog.data();
    const int result = co_await DialogFinished{raw};
    if (result != QDialog::Accepted || !dialog)
        co_return QString();
    const QStringList files = dialog->selectedFiles();
    co_return files.isEmpty() ? QString() : files.first();
}

QCoro::Task<QString> QtFileChooser::chooseFolder(QString start) {
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!start.isEmpty())
        dialog->setDirectory(start);
    dialog->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    QFileDialog* raw = dialog.data();
    const int result = co_await DialogFinished{raw};
    if (result != QDialog::Accepted || !dialog)
        co_return QString();
    const QStringList folders = dialog->selectedFiles();
    co_return folders.isEmpty() ? QString() : folders.first();
}

} // namespace postwarden
