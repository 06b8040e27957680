#include "ui/ViewDatabase.h"

#include "application/DatabaseGridModel.h"
#include "ui/BlackWindow.h"
#include "ui/Twips.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace postwarden {

namespace {
constexpr int windowWidthTwips = 10335;
constexpr int windowHeightTwips = 6840;
constexpr int gridHeightTwips = 6015;
} // namespace

QStringList ViewDatabase::popupCaptions() {
    return {QStringLiteral("Copy"),
            QStringLiteral("Paste"),
            QStringLiteral("View Email"),
            QStringLiteral("Delete Record"),
            QStringLiteral("Delete + Blacklist Sender"),
            QStringLiteral("Delete All"),
            QStringLiteral("Validate"),
            QStringLiteral("Validate+Whitelist Sender"),
            QStringLiteral("Compact Database"),
            QStringLiteral("Help"),
            // Ours, after the window's own items, so that theirs keep their places.
            QStringLiteral("Why?")};
}

ViewDatabase::ViewDatabase(DatabaseCommands& commands, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_commands(commands) {
    BlackWindow::paint(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);

    m_grid = new QTableView(this);
    m_grid->setModel(&m_commands.grid());
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 8);
    m_grid->setMinimumHeight(Twips::toPixels(gridHeightTwips, this));
    m_grid->viewport()->installEventFilter(this);
    m_grid->installEventFilter(this);
    layout->addWidget(m_grid, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(6, 0, 6, 0);
    const auto addButton = [this, buttons](const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        m_buttons.append(b);
        return b;
    };
    connect(addButton(QStringLiteral("Help")), &QPushButton::clicked, this,
            [this] { m_commands.help(QStringLiteral("viewdatabase")); });
    for (const DatabaseCommands::View view : DatabaseCommands::views()) {
        connect(addButton(DatabaseCommands::buttonCaption(view)), &QPushButton::clicked, this,
                [this, view] { m_commands.chooseView(view); });
    }
    connect(addButton(QStringLiteral("Exit")), &QPushButton::clicked, this, &QWidget::close);
    layout->addLayout(buttons);

    m_popup = new QMenu(this);
    for (const QString& caption : popupCaptions())
        connect(m_popup->addAction(caption), &QAction::triggered, this, [this, caption] { choose(caption); });

    connect(&m_commands, &DatabaseCommands::viewChosen, this, &ViewDatabase::viewChosen);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    m_commands.setCurrentRow(current.row());
            });
    // A grid read again stands on its first row, as the commands' current record does.
    connect(&m_commands.grid(), &QAbstractItemModel::modelReset, this, [this] {
        const QModelIndex first = m_commands.grid().index(0, 0);
        if (first.isValid())
            m_grid->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    });

    Twips::fixedSize(windowWidthTwips, windowHeightTwips, this);
    BlackWindow::centre(this);
}

QPushButton* ViewDatabase::button(const QString& caption) const {
    for (QPushButton* b : m_buttons) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

void ViewDatabase::open(bool pendingView) {
    if (pendingView || !m_commands.hasView())
        m_commands.chooseView(DatabaseCommands::View::Pending);
    if (!isVisible())
        BlackWindow::centre(this);
    show();
    raise();
    activateWindow();
}

void ViewDatabase::viewChosen() {
    setWindowTitle(m_commands.caption());
    QHeaderView* header = m_grid->horizontalHeader();
    const QList<int> widths = m_commands.columnTwips();
    for (int column = 0; column < m_commands.grid().columnCount(); ++column) {
        header->resizeSection(column, column < widths.size() ? Twips::toPixels(widths.at(column), this)
                                                             : header->defaultSectionSize());
    }
    // The current record is the first row, as the window cursor stands on it.
    const QModelIndex first = m_commands.grid().index(0, 0);
    m_grid->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

void ViewDatabase::choose(const QString& caption) {
    if (caption == QLatin1String("Copy"))
        copyCell();
    else if (caption == QLatin1String("Paste"))
        pasteCell();
    else if (caption == QLatin1String("View Email"))
        m_commands.viewEmail();
    else if (caption == QLatin1String("Why?"))
        m_commands.why();
    else if (caption == QLatin1String("Delete Record"))
        m_commands.deleteRecord();
    else if (caption == QLatin1String("Delete + Blacklist Sender"))
        m_commands.deleteAndBlacklist();
    else if (caption == QLatin1String("Delete All"))
        m_commands.deleteAll();
    else if (caption == QLatin1String("Validate"))
        m_commands.validate();
    else if (caption == QLatin1String("Validate+Whitelist Sender"))
        m_commands.validateAndWhitelist();
    else if (caption == QLatin1String("Compact Database"))
        m_commands.compactDatabase();
    else if (caption == QLatin1String("Help"))
        m_commands.help(QStringLiteral("mhelpdbpopup"));
}

void ViewDatabase::copyCell() {
    const QModelIndex cell = m_grid->currentIndex();
    if (cell.isValid())
        QGuiApplication::clipboard()->setText(m_commands.cellText(cell.row(), cell.column()));
}

void ViewDatabase::pasteCell() {
    const QModelIndex cell = m_grid->currentIndex();
    if (cell.isValid())
        m_commands.setCellText(cell.row(), cell.column(), QGuiApplication::clipboard()->text());
}

bool ViewDatabase::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The right button opens the menu and leaves the current record where it is.
        if (mouse->button() == Qt::RightButton) {
            m_popup->popup(mouse->globalPosition().toPoint());
            return true;
        }
    }
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Delete removes the selected rows, without a question, as any edit of the grid.
        if (key->key() == Qt::Key_Delete) {
            const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
            if (!rows.isEmpty()) {
                QList<int> numbers;
                for (const QModelIndex& r : rows)
                    numbers << r.row();
                std::sort(numbers.begin(), numbers.end(), std::greater<>());
                // The grid is read again after each removal; rows go from the bottom up.
                for (int row : numbers)
                    m_commands.grid().removeRow(row);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ViewDatabase::closeEvent(QCloseEvent* event) {
    m_commands.closeView();
    event->accept();
    Q_EMIT exited();
}

} // namespace postwarden
