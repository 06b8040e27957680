// The "Import" tab on the offscreen platform: chosen files of every format go into a real
// store's trusted-sender list; a missing choice, a file that cannot be read, is empty or is
// gone, adds nothing and says why.

#include "application/ImportText.h"
#include "application/OnlineHelp.h"
#include "support/ScriptedFileChooser.h"
#include "support/StoreFixture.h"
#include "ui/ImportPage.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using namespace postwarden;
using namespace postwarden::test;

namespace {

QByteArray wabText(const QByteArray& text) {
    QByteArray out;
    for (const char c : text)
        out.append(c).append('\0');
    return out + QByteArray(2, '\0');
}

// The page over a fresh store, with a scripted file dialog.
class Tab : public StoreFixture {
  public:
    Tab() : help(env.boxes, env.opener, QString(), env.path(QStringLiteral("help"))) {
        store.openDatabase();
        page = std::make_unique<ImportPage>(lists, env.boxes, help, chooser);
        page->show();
    }

    QPushButton* button(const QString& text) const {
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    QRadioButton* option(AddressImport::Format format) const {
        for (QRadioButton* b : page->findChildren<QRadioButton*>()) {
            if (b->text() == AddressImport::caption(format))
                return b;
        }
        return nullptr;
    }
    // Clicks the option on its round button: the button spans the tab's width, its caption not.
    void pick(AddressImport::Format format) const {
        QRadioButton* b = option(format);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    QLineEdit* box() const { return page->findChild<QLineEdit*>(); }

    // Writes the file and chooses it with "Select File".
    QString choose(const QString& name, const QByteArray& content) {
        env.writeFile(name, content);
        const QString path = env.path(name);
        chooser.script.enqueue(path);
        QTest::mouseClick(button(QStringLiteral("Select File")), Qt::LeftButton);
        return path;
    }

    // Presses "Import Selected File" and waits for the import to end.
    AddressImport::Outcome import() {
        QSignalSpy finished(&page->model(), &AddressImport::importFinished);
        QTest::mouseClick(button(QStringLiteral("Import Selected File")), Qt::LeftButton);
        if (finished.isEmpty() && !finished.wait(5000))
            return AddressImport::Outcome::StoreFailed;
        return finished.first().first().value<AddressImport::Outcome>();
    }

    QStringList whiteList() {
        return column(QStringLiteral("SELECT EmailAddress || '|' || Memo FROM WhiteList ORDER BY rowid"));
    }

    OnlineHelp help;
    ScriptedFileChooser chooser;
    std::unique_ptr<ImportPage> page;
};

} // namespace

class TestImportPage final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void looksAndChoosesFiles_data();
    void looksAndChoosesFiles();
    void emptyBoxTellsAndAddsNothing();
    void eachFormatIntoTheStore_data();
    void eachFormatIntoTheStore();
    void wabFileIsConfirmedOnceMore();
    void importingAgainAddsNoDuplicates();
    void moreThanTheLimitSaysHowMany();
    void badFileTellsAndAddsNothing_data();
    void badFileTellsAndAddsNothing();
    void helpOpensTheImportPage();
};

void TestImportPage::looksAndChoosesFiles_data() {
    QTest::addColumn<AddressImport::Format>("format");
    QTest::addColumn<int>("filterShown");
    QTest::newRow("WAB") << AddressImport::Format::Wab << 1;
    QTest::newRow("Outlook Express") << AddressImport::Format::OutlookExpress << 0;
    QTest::newRow("Pegasus") << AddressImport::Format::Pegasus << 0;
    QTest::newRow("vCard") << AddressImport::Format::VCard << 2;
    QTest::newRow("named columns") << AddressImport::Format::NamedColumns << 0;
}

void TestImportPage::looksAndChoosesFiles() {
    QFETCH(AddressImport::Format, format);
    QFETCH(int, filterShown);
    Tab tab;
    QCOMPARE(tab.page->findChild<QGroupBox*>()->title(), QStringLiteral("Select Import Format"));
    QStringList captions;
    for (const QRadioButton* b : tab.page->findChildren<QRadioButton*>())
        captions << b->text();
    QCOMPARE(captions, (QStringList{"WAB (Windows Address Book)", "Outlook Express 5.x (Comma Delimited) ",
                                    "Pegasus Mail (Tab delimited)", "vCard (*.vcf)",
                                    "Comma Delimited with \"Primary Email\" column"}));
    QVERIFY(tab.option(AddressImport::Format::Wab)->isChecked());
    QVERIFY(!tab.button(QStringLiteral("Import Selected File"))->isEnabled());

    tab.pick(format);
    QCOMPARE(tab.page->model().format(), format);
    // Cancelling leaves the box and the button as they were.
    QTest::mouseClick(tab.button(QStringLiteral("Select File")), Qt::LeftButton);
    QCOMPARE(tab.chooser.shown.size(), 1);
    QCOMPARE(
        tab.chooser.shown.first().filters,
        QStringLiteral("Text (*.txt;*.csv;*.tab)|*.txt;*.csv;*.tab|WAB (*.wab)|*.wab|vCard (*.vcf)|*.vcf|"
                       "ALL (*.*)|*.*"));
    QCOMPARE(tab.chooser.shown.first().selected, filterShown);
    QVERIFY(tab.box()->text().isEmpty());
    QVERIFY(!tab.button(QStringLiteral("Import Selected File"))->isEnabled());

    const QString path = tab.choose(QStringLiteral("book"), "x");
    QCOMPARE(tab.box()->text(), path);
    QVERIFY(tab.button(QStringLiteral("Import Selected File"))->isEnabled());
    // The dialog opens again on the file chosen last.
    tab.chooser.script.enqueue(QString());
    QTest::mouseClick(tab.button(QStringLiteral("Select File")), Qt::LeftButton);
    QCOMPARE(tab.chooser.shown.last().start, path);
    QCOMPARE(tab.box()->text(), path);
}

void TestImportPage::emptyBoxTellsAndAddsNothing() {
    Tab tab;
    tab.choose(QStringLiteral("book.csv"), "Name,E-mail Address,\r\nAnn,ann@example.com,\r\n");
    tab.pick(AddressImport::Format::OutlookExpress);
    // The user empties the box by hand: the chosen file stays chosen, but nothing is read.
    tab.box()->setFocus();
    tab.box()->selectAll();
    QTest::keyClick(tab.box(), Qt::Key_Backspace);
    QVERIFY(tab.box()->text().isEmpty());
    QCOMPARE(tab.import(), AddressImport::Outcome::NoFileChosen);
    QCOMPARE(tab.env.boxes.shown.size(), 1);
    QCOMPARE(tab.env.boxes.shown.first().text, QStringLiteral("You must select a file first!"));
    QCOMPARE(tab.env.boxes.shown.first().title, QStringLiteral("Error"));
    QCOMPARE(tab.env.boxes.shown.first().buttons, MessageBoxes::Buttons::Ok);
    QVERIFY(tab.whiteList().isEmpty());
}

void TestImportPage::eachFormatIntoTheStore_data() {
    QTest::addColumn<AddressImport::Format>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("WAB") << AddressImport::Format::Wab
                         << QByteArray("\x9c\x0d\x00\x00", 4) + wabText("Ann Lee") +
                                wabText("ann@example.com") + wabText("'bob@example.org'") +
                                wabText("ann@example.com")
                         << QStringList{"ann@example.com|", "bob@example.org|"};
    QTest::newRow("Outlook Express") << AddressImport::Format::OutlookExpress
                                     << QByteArray(
                                            "Name,E-mail Address,Notes,\r\n Ann Lee ,\"Ann "
                                            "<ann@example.com>\",\"a\r\nb\"\r\nBob,bob@example.org,\r\n")
                                     << QStringList{"ann@example.com|Ann Lee", "bob@example.org|Bob"};
    QTest::newRow("Pegasus")
        << AddressImport::Format::Pegasus
        << QByteArray("Name\tAddress\t\r\nAnn Lee\tann@example.com\tx\r\nBob\tbob@example.org\t\r\n")
        << QStringList{"ann@example.com|Ann Lee", "bob@example.org|Bob"};
    QTest::newRow("vCard")
        << AddressImport::Format::VCard
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
                      "J=C3=BCrgen\r\nEMAIL;INTERNET:j@example.de\r\nEMAIL;INTERNET:j@work.example\r\n"
                      "END:VCARD\r\n")
        << QStringList{QString::fromUtf8("j@example.de|J\u00fcrgen"),
                       QString::fromUtf8("j@work.example|J\u00fcrgen")};
    QTest::newRow("named columns")
        << AddressImport::Format::NamedColumns
        << QByteArray("First Name,Last Name,Display Name,Primary Email\nAnn,Lee,,ann@example.com\n")
        << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("an address longer than the list holds is left out")
        << AddressImport::Format::Pegasus
        << "h\r\nLong\t" + QByteArray(250, 'a') + "@example.com\t\r\nBob\tbob@example.org\t\r\n"
        << QStringList{"bob@example.org|Bob"};
    QTest::newRow("a file with no contacts adds nothing")
        << AddressImport::Format::VCard << QByteArray("BEGIN:VCARD\r\nFN:Nobody\r\nEND:VCARD\r\n")
        << QStringList{};
}

void TestImportPage::eachFormatIntoTheStore() {
    QFETCH(AddressImport::Format, format);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    Tab tab;
    tab.pick(format);
    tab.choose(QStringLiteral("book"), content);
    QCOMPARE(tab.import(), AddressImport::Outcome::Imported);
    QCOMPARE(tab.whiteList(), expected);
    // No message tells how the import went.
    QVERIFY(tab.env.boxes.shown.isEmpty());
}

void TestImportPage::wabFileIsConfirmedOnceMore() {
    Tab tab;
    const QString first = tab.choose(QStringLiteral("first.wab"),
                                     QByteArray("\x01\x01\x00\x00", 4) + wabText("one@example.com"));
    tab.env.writeFile(QStringLiteral("second.wab"),
                      QByteArray("\x01\x01\x00\x00", 4) + wabText("two@example.com"));
    // Cancelled: the earlier choice is read.
    tab.chooser.script.enqueue(QString());
    QCOMPARE(tab.import(), AddressImport::Outcome::Imported);
    QCOMPARE(tab.chooser.shown.last().start, first);
    QCOMPARE(tab.chooser.shown.last().selected, 1);
    QCOMPARE(tab.whiteList(), QStringList{"one@example.com|"});
    // Another file named in the dialog is the one read.
    tab.chooser.script.enqueue(tab.env.path(QStringLiteral("second.wab")));
    QCOMPARE(tab.import(), AddressImport::Outcome::Imported);
    QCOMPARE(tab.whiteList(), (QStringList{"one@example.com|", "two@example.com|"}));
    QCOMPARE(tab.box()->text(), tab.env.path(QStringLiteral("second.wab")));
}

void TestImportPage::importingAgainAddsNoDuplicates() {
    Tab tab;
    QVERIFY(tab.lists.addToWhiteList(QStringLiteral("ANN@example.com"), QStringLiteral("kept memo")));
    tab.pick(AddressImport::Format::Pegasus);
    tab.choose(QStringLiteral("book.txt"),
               "h\r\nAnn\tann@example.com\t\r\nBob\tbob@example.org\t\r\nBobby\tBOB@example.org\t\r\n");
    QCOMPARE(tab.import(), AddressImport::Outcome::Imported);
    QCOMPARE(tab.import(), AddressImport::Outcome::Imported);
    QCOMPARE(tab.whiteList(), (QStringList{"ANN@example.com|kept memo", "bob@example.org|Bob"}));
}

// The import runs on while the page shows its progress; of a book past the limit, the limit is
// imported and the user is told how many were left out.
void TestImportPage::moreThanTheLimitSaysHowMany() {
    Tab tab;
    QByteArray book = "Name\tAddress\t\r\n";
    for (int i = 0; i < ImportText::maxEntries + 25; ++i)
        book += "C " + QByteArray::number(i) + "\tc" + QByteArray::number(i) + "@example.com\t\r\n";
    tab.pick(AddressImport::Format::Pegasus);
    tab.choose(QStringLiteral("big.txt"), book);
    QSignalSpy progress(&tab.page->model(), &AddressImport::progress);
    QSignalSpy finished(&tab.page->model(), &AddressImport::importFinished);
    QTest::mouseClick(tab.button(QStringLiteral("Import Selected File")), Qt::LeftButton);
    QVERIFY(tab.page->findChild<QProgressBar*>()->isVisible());
    QVERIFY(!tab.button(QStringLiteral("Import Selected File"))->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().value<AddressImport::Outcome>(), AddressImport::Outcome::Imported);
    QVERIFY(!tab.page->findChild<QProgressBar*>()->isVisible());
    QVERIFY(tab.button(QStringLiteral("Import Selected File"))->isEnabled());
    QCOMPARE(tab.column(QStringLiteral("SELECT count(*) FROM WhiteList")), QStringList{"50000"});
    QVERIFY(progress.size() > 2);
    QCOMPARE(progress.last(), (QList<QVariant>{qsizetype(50000), qsizetype(50000)}));
    QCOMPARE(tab.env.boxes.texts(),
             QStringList{"The address book holds 50025 addresses. One import takes at most 50000: 50000 were "
                         "imported and 25 were left out."});
}

void TestImportPage::badFileTellsAndAddsNothing_data() {
    QTest::addColumn<AddressImport::Format>("format");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<AddressImport::Outcome>("outcome");
    QTest::addColumn<QString>("text");

    for (const AddressImport::Format format : AddressImport::formats()) {
        const QByteArray name = AddressImport::caption(format).toUtf8();
        QTest::addRow("%s: empty", name.constData())
            << format << QStringLiteral("empty") << AddressImport::Outcome::Empty
            << QStringLiteral("is empty");
        QTest::addRow("%s: vanished", name.constData())
            << format << QStringLiteral("vanished") << AddressImport::Outcome::Missing
            << QStringLiteral("no longer exists");
    }
    QTest::newRow("a folder") << AddressImport::Format::Pegasus << QStringLiteral("folder")
                              << AddressImport::Outcome::Unreadable << QStringLiteral("could not be read");
    QTest::newRow("a pipe that nobody writes")
        << AddressImport::Format::VCard << QStringLiteral("pipe") << AddressImport::Outcome::Unreadable
        << QStringLiteral("could not be read");
    QTest::newRow("not an address book of that kind")
        << AddressImport::Format::OutlookExpress << QStringLiteral("wrong")
        << AddressImport::Outcome::NotThisFormat << QStringLiteral("is not in the format chosen");
}

void TestImportPage::badFileTellsAndAddsNothing() {
    QFETCH(AddressImport::Format, format);
    QFETCH(QString, kind);
    QFETCH(AddressImport::Outcome, outcome);
    QFETCH(QString, text);
    Tab tab;
    tab.pick(format);
    const QString path =
        tab.choose(QStringLiteral("book"), kind == u"empty" ? QByteArray() : QByteArray("x"));
    if (kind == u"vanished" || kind == u"folder" || kind == u"pipe")
        QVERIFY(QFile::remove(path));
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));
    if (kind == u"pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == u"wrong")
        tab.env.writeFile(QStringLiteral("book"),
                          "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n");

    QCOMPARE(tab.import(), outcome);
    QCOMPARE(tab.env.boxes.shown.size(), 1);
    QVERIFY2(tab.env.boxes.shown.first().text.contains(text), qPrintable(tab.env.boxes.shown.first().text));
    QVERIFY(tab.env.boxes.shown.first().text.contains(path));
    QCOMPARE(tab.env.boxes.shown.first().title, QStringLiteral("Error"));
    QVERIFY(tab.whiteList().isEmpty());
}

void TestImportPage::helpOpensTheImportPage() {
    Tab tab;
    QTest::mouseClick(tab.button(QStringLiteral("Help")), Qt::LeftButton);
    QTRY_COMPARE(tab.env.opener.opened.size(), 1);
    QVERIFY2(tab.env.opener.opened.first().contains(QStringLiteral("import")),
             qPrintable(tab.env.opener.opened.first()));
}

QTEST_MAIN(TestImportPage)
#include "tst_importpage.moc"
