#include "application/AddressImport.h"

#include "application/CommaDelimitedBook.h"
#include "application/NamedColumnsBook.h"
#include "application/OnlineHelp.h"
#include "application/TabDelimitedBook.h"
#include "application/VCardBook.h"
#include "application/WabFileScan.h"
#include "platform/FileChooser.h"
#include "platform/MessageBoxes.h"
#include "store/SenderLists.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

namespace postwarden {

namespace {
const QString errorTitle = QStringLiteral("Error");
} // namespace

AddressImport::AddressImport(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {}

AddressImport::~AddressImport() {
    if (m_worker)
        m_worker->wait();
}

QList<AddressImport::Format> AddressImport::formats() {
    return {Format::Wab, Format::OutlookExpress, Format::Pegasus, Format::VCard, Format::NamedColumns};
}

QString AddressImport::caption(Format format) {
    switch (format) {
    case Format::Wab:
        return QStringLiteral("WAB (Windows Address Book)");
    case Format::OutlookExpress:
        return QStringLiteral("Outlook Express 5.x (Comma Delimited) ");
    case Format::Pegasus:
        return QStringLiteral("Pegasus Mail (Tab delimited)");
    case Format::VCard:
        return QStringLiteral("vCard (*.vcf)");
    case Format::NamedColumns:
        return QStringLiteral("Comma Delimited with \"Primary Email\" column");
    }
    return {};
}

QString AddressImport::filterList() {
    return QStringLiteral("Text (*.txt;*.csv;*.tab)|*.txt;*.csv;*.tab|WAB (*.wab)|*.wab|vCard (*.vcf)|*.vcf|"
                          "ALL (*.*)|*.*");
}

std::optional<AddressBookEntries> AddressImport::readAddressBook(Format format, const QByteArray& bytes,
                                                                 qsizetype* leftOut) {
    switch (format) {
    case Format::Wab:
        return WabFileScan::read(bytes, leftOut);
    case Format::OutlookExpress:
        return CommaDelimitedBook::read(bytes, leftOut);
    case Format::Pegasus:
        return TabDelimitedBook::read(bytes, leftOut);
    case Format::VCard:
        return VCardBook::read(bytes, leftOut);
    case Format::NamedColumns:
        return NamedColumnsBook::read(bytes, leftOut);
    }
    return std::nullopt;
}

void AddressImport::setFormat(Format format) {
    if (format == m_format)
        return;
    m_format = format;
    Q_EMIT changed();
}

void AddressImport::setBoxText(const QString& text) {
    if (text == m_boxText)
        return;
    m_boxText = text;
    Q_EMIT changed();
}

void AddressImport::reset() {
    m_boxText.clear();
    m_chosenFile.clear();
    Q_EMIT changed();
}

int AddressImport::filterIndex() const {
    switch (m_format) {
    case Format::Wab:
        return 1;
    case Format::VCard:
        return 2;
    default:
        return 0;
    }
}

QCoro::Task<> AddressImport::selectFile() {
    if (m_choosing)
        co_return;
    QPointer<AddressImport> self(this);
    m_choosing = true;
    const QString path = co_await m_parts.chooser.chooseFile(filterList(), filterIndex(), m_chosenFile);
    if (!self)
        co_return;
    m_choosing = false;
    if (path.isEmpty())
        co_return;
    m_chosenFile = path;
    m_boxText = QDir::toNativeSeparators(path);
    Q_EMIT changed();
}

QCoro::Task<> AddressImport::showHelp() {
    co_await m_parts.help.showOnlineHelp(QStringLiteral("import"));
}

AddressImport::Outcome AddressImport::finish(Outcome outcome, const QString& path) {
    const QString name = QDir::toNativeSeparators(path);
    QString text;
    switch (outcome) {
    case Outcome::Imported:
        break;
    case Outcome::NoFileChosen:
        text = QStringLiteral("You must select a file first!");
        break;
    case Outcome::Missing:
        text = QStringLiteral("The file \"%1\" no longer exists. Nothing was imported.").arg(name);
        break;
    case Outcome::Unreadable:
        text = QStringLiteral("The file \"%1\" could not be read. Nothing was imported.").arg(name);
        break;
    case Outcome::Empty:
        text = QStringLiteral("The file \"%1\" is empty. Nothing was imported.").arg(name);
        break;
    case Outcome::TooLarge:
        text = QStringLiteral("The file \"%1\" is too large to be an address book. Nothing was imported.")
                   .arg(name);
        break;
    case Outcome::NotThisFormat:
        text = QStringLiteral("The file \"%1\" is not in the format chosen under \"Select Import Format\". "
                              "Nothing was imported.")
                   .arg(name);
        break;
    case Outcome::StoreFailed:
        text =
            QStringLiteral("The trusted senders could not be written to the database. The import stopped.");
        break;
    }
    if (!text.isEmpty())
        m_parts.boxes.tell(text, errorTitle);
    Q_EMIT importFinished(outcome);
    return outcome;
}

QCoro::Task<AddressImport::Outcome> AddressImport::importAddressFile() {
    if (m_boxText.isEmpty())
        co_return finish(Outcome::NoFileChosen);
    if (m_format == Format::Wab) {
        // The address book file is confirmed in the dialog once more; cancelling keeps the
        // earlier choice.
        if (m_choosing)
            co_return finish(Outcome::NoFileChosen);
        QPointer<AddressImport> self(this);
        m_choosing = true;
        const QString again = co_await m_parts.chooser.chooseFile(filterList(), filterIndex(), m_chosenFile);
        if (!self)
            co_return Outcome::NoFileChosen;
        m_choosing = false;
        if (!again.isEmpty() && again != m_chosenFile) {
            m_chosenFile = again;
            m_boxText = QDir::toNativeSeparators(again);
            Q_EMIT changed();
        }
    }
    const QString path = m_chosenFile;
    if (path.isEmpty())
        co_return finish(Outcome::NoFileChosen);
    if (m_importing)
        co_return Outcome::NoFileChosen;

    // The list is written through a connection of the worker's own; the store is opened here
    // first, so that a missing file is created with its indexes.
    std::optional<WhiteListImport> writer = m_parts.lists.whiteListImport();
    if (!writer)
        co_return finish(Outcome::StoreFailed, path);
    m_importing = true;
    Q_EMIT changed();
    Q_EMIT progress(0, 0);
    QPointer<AddressImport> self(this);
    auto work = std::make_shared<Work>();
    m_worker.reset(QThread::create([this, work, format = m_format, path, writer = std::move(*writer)] {
        *work = importOnWorker(format, path, writer);
    }));
    // Below the interface thread, which must keep answering while the import runs.
    connect(m_worker.get(), &QThread::finished, this, &AddressImport::workerFinished);
    m_worker->start(QThread::LowPriority);
    co_await qCoro(this, &AddressImport::workerFinished);
    if (!self)
        co_return Outcome::StoreFailed;
    m_worker.reset();
    m_importing = false;
    Q_EMIT changed();
    if (work->outcome == Outcome::Imported && work->leftOut > 0) {
        m_parts.boxes.tell(QStringLiteral("The address book holds %1 addresses. One import takes at most %2: "
                                          "%2 were imported and %3 were left out.")
                               .arg(work->taken + work->leftOut)
                               .arg(work->taken)
                               .arg(work->leftOut),
                           QStringLiteral("Import"), MessageBoxes::Icon::Information);
    }
    co_return finish(work->outcome, path);
}

AddressImport::Work AddressImport::importOnWorker(Format format, const QString& path,
                                                  const WhiteListImport& writer) {
    // The whole file is read before anything is added, so that a file that fails adds nothing.
    const QFileInfo info(path);
    if (!info.exists())
        return {Outcome::Missing};
    // Only a regular file: a pipe or a device could keep the read waiting for ever.
    if (!info.isFile())
        return {Outcome::Unreadable};
    if (info.size() > maxFileBytes)
        return {Outcome::TooLarge};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {file.exists() ? Outcome::Unreadable : Outcome::Missing};
    const QByteArray bytes = file.read(maxFileBytes + 1);
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed)
        return {Outcome::Unreadable};
    if (bytes.size() > maxFileBytes)
        return {Outcome::TooLarge};
    if (bytes.isEmpty())
        return {Outcome::Empty};

    Work work;
    const std::optional<AddressBookEntries> entries = readAddressBook(format, bytes, &work.leftOut);
    if (!entries)
        return {Outcome::NotThisFormat};
    work.taken = entries->size();
    QList<WhiteListImport::Entry> list;
    list.reserve(entries->size());
    for (const AddressBookEntry& entry : *entries) {
        // The list holds no longer address; such a run of bytes is no contact's address.
        if (SenderLists::cleanListAddress(entry.address).size() > maxAddressLength)
            continue;
        list.append({entry.address, entry.memo});
    }
    const qsizetype total = list.size();
    const WhiteListImport::Result result = writer.add(list, [this, total](qsizetype done) {
        // Emitted on the interface thread, where this object lives.
        QMetaObject::invokeMethod(
            this, [this, done, total] { Q_EMIT progress(done, total); }, Qt::QueuedConnection);
    });
    if (!result.stored)
        work.outcome = Outcome::StoreFailed;
    return work;
}

} // namespace postwarden
