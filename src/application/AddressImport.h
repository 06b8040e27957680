#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QThread;

namespace postwarden {

class FileChooser;
class MessageBoxes;
class OnlineHelp;
class SenderLists;
class WhiteListImport;

// The "Import" tab: fills the trusted-sender list from an address book the user exported
// from a mail program. It keeps the tab's state (the chosen format and file, the text of the
// "File To Import" box) and runs its commands; the widget only shows it.
class AddressImport final : public QObject {
    Q_OBJECT
  public:
    enum class Format { Wab, OutlookExpress, Pegasus, VCard, NamedColumns };
    Q_ENUM(Format)

    // What one press of "Import Selected File" came to.
    enum class Outcome {
        Imported,
        NoFileChosen,
        Missing,
        Unreadable,
        Empty,
        TooLarge,
        NotThisFormat,
        StoreFailed,
    };
    Q_ENUM(Outcome)

    struct Parts {
        SenderLists& lists;
        MessageBoxes& boxes;
        OnlineHelp& help;
        FileChooser& chooser;
    };

    // Address books bigger than this are refused unread.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;
    // The longest address the trusted-sender list holds.
    static constexpr qsizetype maxAddressLength = 255;

    explicit AddressImport(Parts parts, QObject* parent = nullptr);
    // Waits for an import still running: its worker uses the entries of this object.
    ~AddressImport() override;

    // The choices of "Select Import Format", in the order shown, and their captions.
    static QList<Format> formats();
    static QString caption(Format format);
    // The open-file dialog's filter list.
    static QString filterList();
    // The entries of a file in the given format; nothing when the file is not in that format.
    // `leftOut`, when given, counts the entries past the reader's limit.
    static std::optional<AddressBookEntries> readAddressBook(Format format, const QByteArray& bytes,
                                                             qsizetype* leftOut = nullptr);

    Format format() const { return m_format; }
    void setFormat(Format format);
    // The "File To Import" box: it shows the chosen path; typing changes only this text.
    QString boxText() const { return m_boxText; }
    void setBoxText(const QString& text);
    QString chosenFile() const { return m_chosenFile; }
    // "Import Selected File" is enabled once a file has been chosen.
    bool canImport() const { return !m_chosenFile.isEmpty() && !m_importing; }
    bool isImporting() const { return m_importing; }

    // "Select File".
    QCoro::Task<> selectFile();
    // "Import Selected File": reads the chosen file and adds its addresses to the list. The file
    // is read, and the list written, on a worker thread; progress() tells how far it got.
    QCoro::Task<Outcome> importAddressFile();
    // "Help".
    QCoro::Task<> showHelp();
    // The dialog closed: no file is chosen any more.
    void reset();

  Q_SIGNALS:
    void changed();
    void importFinished(postwarden::AddressImport::Outcome outcome);
    // While an import runs: `done` of `total` entries written; a total of 0 while the file is
    // still being read.
    void progress(qsizetype done, qsizetype total);
    // The import's worker thread has ended (relayed from QThread::finished, whose private
    // argument cannot be awaited).
    void workerFinished();

  private:
    // What the worker thread came to.
    struct Work {
        Outcome outcome = Outcome::Imported;
        qsizetype taken = 0;
        qsizetype leftOut = 0;
    };
    // Reads the file, then adds its entries; runs on the worker thread.
    Work importOnWorker(Format format, const QString& path, const WhiteListImport& writer);
    Outcome finish(Outcome outcome, const QString& path = {});
    int filterIndex() const;

    Parts m_parts;
    Format m_format = Format::Wab;
    QString m_boxText;
    QString m_chosenFile;
    bool m_choosing = false;
    bool m_importing = false;
    std::unique_ptr<QThread> m_worker;
};

} // namespace postwarden
