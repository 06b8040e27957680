#pragma once

#include "application/AddressBookEntry.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace postwarden {

class FileChooser;
class MessageBoxes;
class OnlineHelp;
class SenderLists;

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

    // The choices of "Select Import Format", in the order shown, and their captions.
    static QList<Format> formats();
    static QString caption(Format format);
    // The open-file dialog's filter list.
    static QString filterList();
    // The entries of a file in the given format; nothing when the file is not in that format.
    static std::optional<AddressBookEntries> readAddressBook(Format format, const QByteArray& bytes);

    Format format() const { return m_format; }
    void setFormat(Format format);
    // The "File To Import" box: it shows the chosen path; typing changes only this text.
    QString boxText() const { return m_boxText; }
    void setBoxText(const QString& text);
    QString chosenFile() const { return m_chosenFile; }
    // "Import Selected File" is enabled once a file has been chosen.
    bool canImport() const { return !m_chosenFile.isEmpty(); }

    // "Select File".
    QCoro::Task<> selectFile();
    // "Import Selected File": reads the chosen file and adds its addresses to the list.
    QCoro::Task<Outcome> importAddressFile();
    // "Help".
    QCoro::Task<> showHelp();
    // The dialog closed: no file is chosen any more.
    void reset();

  Q_SIGNALS:
    void changed();
    void importFinished(postwarden::AddressImport::Outcome outcome);

  private:
    Outcome finish(Outcome outcome, const QString& path = {});
    int filterIndex() const;

    Parts m_parts;
    Format m_format = Format::Wab;
    QString m_boxText;
    QString m_chosenFile;
    bool m_choosing = false;
};

} // namespace postwarden
