#pragma once

#include "application/DatabaseCommands.h"

#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace postwarden {

// The database window: one table of the store at a time in an editable grid, the five view
// buttons below it between "Help" and "Exit", and the popup menu of the grid. What the commands
// do is DatabaseCommands'; the window shows the grid and passes the user's choices on.
class ViewDatabase final : public QWidget {
    Q_OBJECT
  public:
    explicit ViewDatabase(DatabaseCommands& commands, QWidget* parent = nullptr);

    // Shows the window. A window opened afresh, or asked for the pending mail, shows "Waiting
    // Your Decision"; one that was only hidden keeps its view.
    void open(bool pendingView);

    // The popup menu's items, in order.
    static QStringList popupCaptions();
    QMenu* popupMenu() const { return m_popup; }
    QTableView* grid() const { return m_grid; }
    QPushButton* button(const QString& caption) const;
    // Runs a popup item as if chosen from the menu.
    void choose(const QString& popupCaption);

  Q_SIGNALS:
    // "Exit" or the close button: the window cursor is closed and the control panel goes back
    // to its normal state.
    void exited();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void viewChosen();
    void copyCell();
    void pasteCell();

    DatabaseCommands& m_commands;
    QTableView* m_grid = nullptr;
    QMenu* m_popup = nullptr;
    QList<QPushButton*> m_buttons;
};

} // namespace postwarden
