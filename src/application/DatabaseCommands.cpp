#include "application/DatabaseCommands.h"

#include "application/DatabaseGridModel.h"
#include "application/OnlineHelp.h"
#include "application/UserNotices.h"
#include "filtering/MessageHeaders.h"
#include "filtering/WhiteListSender.h"
#include "platform/DesktopOpener.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"
#include "settings/Setup.h"
#include "store/CreateDB.h"
#include "store/MailFiling.h"
#include "store/SenderLists.h"
#include "store/SqlTransaction.h"
#include "store/StoreTableModel.h"
#include "store/VerdictReasons.h"
#include "utilities/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

namespace postwarden {

namespace {
const QString crlf = QStringLiteral("\r\n");

// Field positions shared by the three message tables.
enum MessageField { FromAddress, FromAlias, Topic, TimeDate, Size, URI, Delete, FieldCount };
} // namespace

DatabaseCommands::DatabaseCommands(Parts parts, QObject* parent)
    : QObject(parent), m_parts(parts), m_grid(new DatabaseGridModel(this)) {
    connect(m_grid, &DatabaseGridModel::editRefused, this,
            [this](const QString& field, const QString& value, const QString& engineText) {
                m_parts.log.writeLog(QStringLiteral("The database window could not store a value in ") +
                                     field + QStringLiteral(": ") + engineText + crlf);
                m_parts.boxes.tell(refusalText(field, value), {}, MessageBoxes::Icon::Warning);
            });
}

DatabaseCommands::~DatabaseCommands() {
    m_grid->setSource(nullptr);
}

QList<DatabaseCommands::View> DatabaseCommands::views() {
    return {View::Pending, View::Rejected, View::WhiteList, View::BlackList, View::Topics};
}

QString DatabaseCommands::buttonCaption(View view) {
    switch (view) {
    case View::Pending:
        return QStringLiteral("Waiting Your Decision");
    case View::Rejected:
        return QStringLiteral("Rejected SPAM Email");
    case View::WhiteList:
        return QStringLiteral("WhiteListed Senders");
    case View::BlackList:
        return QStringLiteral("BlackListed Senders");
    case View::Topics:
        return QStringLiteral("Whitelisted Topics");
    }
    return {};
}

QString DatabaseCommands::tableName(View view) {
    switch (view) {
    case View::Pending:
        return QStringLiteral("PendingEmail");
    case View::Rejected:
        return QStringLiteral("RejectedEmail");
    case View::WhiteList:
        return QStringLiteral("WhiteList");
    case View::BlackList:
        return QStringLiteral("BlackList");
    case View::Topics:
        return QStringLiteral("Topics");
    }
    return {};
}

bool DatabaseCommands::hasView() const {
    return m_table != nullptr;
}

bool DatabaseCommands::chooseView(View view) {
    m_view = view;
    m_grid->setSource(nullptr);
    m_table = m_parts.store.showTable(tableName(view));
    m_grid->setSource(m_table.get());
    m_current = m_table && m_table->rowCount() > 0 ? 0 : -1;
    Q_EMIT viewChosen();
    return m_table != nullptr;
}

QString DatabaseCommands::caption() const {
    return QStringLiteral("Database Managment - ") + tableName(m_view) + QStringLiteral(" - ") +
           m_parts.setup.config.pop3Server;
}

QList<int> DatabaseCommands::columnTwips() const {
    if (!m_table || m_table->columnCount() <= 3)
        return {};
    return messageColumnTwips();
}

void DatabaseCommands::setCurrentRow(int row) {
    m_current = row;
}

void DatabaseCommands::closeView() {
    m_grid->setSource(nullptr);
    if (m_table) {
        QSqlDatabase db = m_table->database();
        m_table.reset();
        db.close();
    }
    m_current = -1;
}

std::optional<QSqlRecord> DatabaseCommands::currentRecord() const {
    if (!m_table || m_current < 0 || m_current >= m_table->rowCount())
        return std::nullopt;
    return m_table->record(m_current);
}

bool DatabaseCommands::stillCurrent(const QSqlRecord& asked) const {
    const auto now = currentRecord();
    return now && *now == asked;
}

QString DatabaseCommands::recordText(const QString& prefix, const QSqlRecord& record, int fields) {
    QString text = prefix + crlf;
    for (int i = 0; i < fields && i < record.count(); ++i)
        text += record.fieldName(i) + QStringLiteral(": ") + record.value(i).toString() + crlf;
    return text;
}

QString DatabaseCommands::refusalText(const QString& field, const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("%1 cannot be left empty. The value that was there before is kept.").arg(field);
    if (value.size() > 255)
        return QStringLiteral(
                   "%1 holds at most 255 characters; the text typed has %2. The value that was there "
                   "before is kept.")
            .arg(field)
            .arg(value.size());
    return QStringLiteral(
               "The database did not accept \"%1\" for %2. The value that was there before is kept.")
        .arg(value, field);
}

bool DatabaseCommands::removeCurrent() {
    if (!m_table->removeRow(m_current)) {
        m_parts.log.writeLog(QStringLiteral("The database window could not delete a record of ") +
                             tableName(m_view) + QStringLiteral(": ") + m_table->lastError().text() + crlf);
        m_table->revertAll();
        return false;
    }
    return true;
}

void DatabaseCommands::refresh() {
    if (!m_table)
        return;
    // Read again, the window cursor stands on the first record.
    m_table->select();
    m_current = m_table->rowCount() > 0 ? 0 : -1;
}

void DatabaseCommands::deleteMessageFile(const QString& uri) {
    if (uri.isEmpty())
        return;
    // Stored messages live in the program directory; a path typed into the grid elsewhere names
    // no message of ours, and that file is left alone.
    const QFileInfo file(uri);
    if (!file.isFile() || QDir::cleanPath(file.absolutePath()) != QDir::cleanPath(m_parts.dir.path()))
        return;
    QFile::remove(file.absoluteFilePath());
}

QCoro::Task<> DatabaseCommands::viewEmail() {
    const auto record = currentRecord();
    if (!record || !isMessageView())
        co_return;
    const QString uri = record->value(URI).toString();
    if (uri.isEmpty())
        co_return;
    if (!QFileInfo::exists(uri)) {
        co_await m_parts.boxes.ask(QStringLiteral("Cannot find - ") + crlf + uri, QStringLiteral("Error"),
                                   MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
        co_return;
    }
    UserNotices::openOrTell(m_parts.opener, m_parts.boxes, uri);
}

void DatabaseCommands::why() {
    const auto record = currentRecord();
    if (!record || !isMessageView())
        return;
    m_parts.boxes.tell(whyText(record->value(URI).toString()), QStringLiteral("Why?"),
                       MessageBoxes::Icon::Information);
}

QString DatabaseCommands::whyText(const QString& uri) const {
    // Read through the window's own connection, as the record itself was.
    const std::optional<VerdictReason> reason =
        m_table && !uri.isEmpty() ? VerdictReasons::reasonFor(m_table->database(), uri) : std::nullopt;
    if (!reason || reason->isEmpty())
        return QStringLiteral("No reason was kept for this message: it was filed before reasons were kept, "
                              "or by hand.");
    return reason->text();
}

QCoro::Task<> DatabaseCommands::deleteRecord() {
    const auto record = currentRecord();
    if (!record)
        co_return;
    const int fields = record->count() > 2 ? 3 : 2;
    const auto answer = co_await m_parts.boxes.ask(recordText(QStringLiteral("Delete?"), *record, fields),
                                                   QStringLiteral("Delete?"), MessageBoxes::Buttons::YesNo,
                                                   MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::Yes || !stillCurrent(*record))
        co_return;
    if (m_view == View::Pending && record->count() > 3)
        Q_EMIT messageJudged(record->value(URI).toString(), true);
    if (record->count() > 3)
        deleteMessageFile(record->value(URI).toString());
    if (m_view == View::Pending)
        m_parts.setup.countSpamMessage(record->value(Size).toDouble());
    removeCurrent();
    refresh();
}

QCoro::Task<> DatabaseCommands::deleteAndBlacklist() {
    const auto record = currentRecord();
    // The question names three fields; Topics has two, and nothing is asked there.
    if (!record || record->count() < 3)
        co_return;
    const auto answer = co_await m_parts.boxes.ask(
        recordText(QStringLiteral("Delete this email and add sender to Blacklist?"), *record, 3),
        QStringLiteral("Delete and Blacklist?"), MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::Yes || !isMessageView() || !stillCurrent(*record))
        co_return;
    const QString uri = record->value(URI).toString();
    // A record of its own: a message the chain is filtering keeps its headers.
    MessageHeaders headers;
    if (!headers.readHeaders(uri, m_parts.clock, m_parts.log))
        co_return;
    const QString alias = headers.FromAlias.isEmpty() ? QStringLiteral("[NONE]") : headers.FromAlias;
    if (!m_parts.lists.addToBlackList(headers.FromAddress, alias))
        co_return;
    m_parts.setup.countSpamMessage(record->value(Size).toDouble());
    if (m_view == View::Pending)
        Q_EMIT messageJudged(uri, true);
    deleteMessageFile(uri);
    removeCurrent();
    refresh();
}

QCoro::Task<> DatabaseCommands::deleteAll() {
    if (!m_table)
        co_return;
    const auto answer = co_await m_parts.boxes.ask(QStringLiteral("Delete all, are you sure?"),
                                                   QStringLiteral("Please Confirm"),
                                                   MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::Yes || !m_table)
        co_return;
    const QString table = tableName(m_view);
    QSqlQuery query(m_table->database());
    if (isMessageView()) {
        query.setForwardOnly(true);
        QStringList uris;
        if (query.exec(QStringLiteral("SELECT URI FROM ") + table)) {
            while (query.next())
                uris << query.value(0).toString();
        }
        query.finish();
        for (const QString& uri : std::as_const(uris))
            deleteMessageFile(uri);
    }
    if (!query.exec(QStringLiteral("DELETE FROM ") + table))
        m_parts.log.writeLog(QStringLiteral("The database window could not empty ") + table +
                             QStringLiteral(": ") + query.lastError().text() + crlf);
    query.finish();
    refresh();
}

bool DatabaseCommands::copyRecord(const QSqlRecord& record) {
    // The new row and the removal of the old one are one transaction: a failure in either
    // leaves the record where it was, never in both tables or in neither.
    SqlTransaction transaction(m_table->database());
    QSqlQuery insert(m_table->database());
    insert.prepare(
        QStringLiteral("INSERT INTO ValidEmail (FromAddress, FromAlias, Topic, TimeDate, Size, URI, "
                       "\"Delete\") VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < FieldCount; ++i)
        insert.addBindValue(record.value(i));
    if (!transaction.isActive() || !insert.exec()) {
        m_parts.log.writeLog(QStringLiteral("The database window could not validate a message: ") +
                             (transaction.isActive() ? insert.lastError().text() : transaction.error()) +
                             crlf);
        return false;
    }
    insert.finish();
    if (!removeCurrent())
        return false;
    if (!transaction.commit()) {
        m_parts.log.writeLog(QStringLiteral("The database window could not validate a message: ") +
                             transaction.error() + crlf);
        refresh();
        return false;
    }
    refresh();
    m_parts.setup.countGoodMessage(record.value(Size).toDouble());
    return true;
}

QCoro::Task<> DatabaseCommands::validate() {
    const auto record = currentRecord();
    if (!record || !isMessageView())
        co_return;
    const auto answer = co_await m_parts.boxes.ask(recordText(QStringLiteral("Validate?"), *record, 3),
                                                   QStringLiteral("Validate?"), MessageBoxes::Buttons::YesNo,
                                                   MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::Yes || !stillCurrent(*record))
        co_return;
    if (copyRecord(*record))
        Q_EMIT messageJudged(record->value(URI).toString(), false);
}

QCoro::Task<> DatabaseCommands::validateAndWhitelist() {
    const auto record = currentRecord();
    if (!record || !isMessageView())
        co_return;
    const auto answer = co_await m_parts.boxes.ask(
        recordText(QStringLiteral("Validate and Whitelist?"), *record, 3),
        QStringLiteral("Validate and Whitelist?"), MessageBoxes::Buttons::YesNo, MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::Yes || !stillCurrent(*record))
        co_return;
    MessageHeaders headers;
    if (!whiteListSender(m_parts.lists, headers, record->value(URI).toString(), m_parts.clock, m_parts.log))
        co_return;
    if (copyRecord(*record))
        Q_EMIT messageJudged(record->value(URI).toString(), false);
}

void DatabaseCommands::compactDatabase() {
    m_parts.filing.purgeDeleted();
    if (m_table)
        chooseView(m_view);
}

QCoro::Task<> DatabaseCommands::help(QString topic) {
    co_await m_parts.help.showOnlineHelp(std::move(topic));
}

QString DatabaseCommands::cellText(int row, int column) const {
    return m_grid->data(m_grid->index(row, column), Qt::EditRole).toString();
}

bool DatabaseCommands::setCellText(int row, int column, const QString& text) {
    return m_grid->setData(m_grid->index(row, column), text, Qt::EditRole);
}

} // namespace postwarden
