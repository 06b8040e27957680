#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSqlRecord>
#include <QString>
#include <memory>

namespace postwarden {

class Clock;
class CreateDB;
class MailFiling;
class SenderLists;
class DatabaseGridModel;
class DesktopOpener;
class LogFile;
class MessageBoxes;
class OnlineHelp;
class ProgramDirectory;
class Setup;
class StoreTableModel;
struct MessageHeaders;

// What the database window does: its five views over the store, the current record, and the
// commands of its popup menu with their confirmations and counting. The window only shows the
// grid and passes the user's choices here.
class DatabaseCommands final : public QObject {
    Q_OBJECT
  public:
    enum class View { Pending, Rejected, WhiteList, BlackList, Topics };

    struct Parts {
        const ProgramDirectory& dir;
        CreateDB& store;
        MailFiling& filing;
        SenderLists& lists;
        Setup& setup;
        MessageBoxes& boxes;
        DesktopOpener& opener;
        OnlineHelp& help;
        const Clock& clock;
        LogFile& log;
    };

    explicit DatabaseCommands(Parts parts, QObject* parent = nullptr);
    ~DatabaseCommands() override;

    // The views in the order of the window's buttons.
    static QList<View> views();
    static QString buttonCaption(View view);
    static QString tableName(View view);
    // Widths of the first five columns of a message view, in twips.
    static QList<int> messageColumnTwips() { return {2220, 1545, 2820, 2445, 720}; }

    // Chooses the view: the window cursor opens on its table (a screen of rows at a time), the
    // caption follows. False when the store could not be opened.
    bool chooseView(View view);
    View view() const { return m_view; }
    bool hasView() const;
    QString caption() const;
    // Fixed widths, in twips, of the first columns: only for a table of more than three fields.
    QList<int> columnTwips() const;
    DatabaseGridModel& grid() { return *m_grid; }

    // The record the popup commands act on: the row last selected with the left button or the
    // keyboard. The first row when a view is chosen.
    void setCurrentRow(int row);
    int currentRow() const { return m_current; }

    // "Exit": the window cursor closes with its connection.
    void closeView();

    // The popup menu, item by item. Copy and Paste are the window's own (the clipboard).
    QCoro::Task<> viewEmail();
    // "Why?": tells why the chain filed the current message where it did.
    void why();
    // The text "Why?" shows for a record's URI.
    QString whyText(const QString& uri) const;
    QCoro::Task<> deleteRecord();
    QCoro::Task<> deleteAndBlacklist();
    QCoro::Task<> deleteAll();
    QCoro::Task<> validate();
    QCoro::Task<> validateAndWhitelist();
    void compactDatabase();
    QCoro::Task<> help(QString topic);

    // Paste: the cell's text replaced, stored like any edit.
    bool setCellText(int row, int column, const QString& text);
    QString cellText(int row, int column) const;

    // The confirmation text: the prefix, then "Field: value" lines for the first `fields` fields.
    static QString recordText(const QString& prefix, const QSqlRecord& record, int fields);
    // The plain-words report of an edit the table refused.
    static QString refusalText(const QString& field, const QString& value);

  Q_SIGNALS:
    // A view was chosen (or shown again): the caption and the column widths may have changed.
    void viewChosen();
    // The user judged the stored message at `storedPath`: validated it (good mail), or deleted
    // or blacklisted it while it waited (spam). Emitted before the file is deleted.
    void messageJudged(const QString& storedPath, bool spam);

  private:
    bool isMessageView() const { return m_view == View::Pending || m_view == View::Rejected; }
    std::optional<QSqlRecord> currentRecord() const;
    // After a box was answered: the current record is still the one asked about.
    bool stillCurrent(const QSqlRecord& asked) const;
    bool removeCurrent();
    void deleteMessageFile(const QString& uri);
    bool copyRecord(const QSqlRecord& record);
    void refresh();

    Parts m_parts;
    std::unique_ptr<StoreTableModel> m_table;
    DatabaseGridModel* m_grid = nullptr;
    View m_view = View::Pending;
    int m_current = -1;
};

} // namespace postwarden
