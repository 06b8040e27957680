// The address book readers on small files: which contacts each one finds, with which memo,
// and what it refuses.

#include "application/CommaDelimitedBook.h"
#include "application/ImportText.h"
#include "application/NamedColumnsBook.h"
#include "application/TabDelimitedBook.h"
#include "application/VCardBook.h"
#include "application/WabFileScan.h"

#include <QTest>

using namespace postwarden;

namespace {

// Entries as "address|memo"; a file refused as not of its format is {"<refused>"}.
QStringList shown(const std::optional<AddressBookEntries>& entries) {
    if (!entries)
        return {QStringLiteral("<refused>")};
    QStringList out;
    for (const AddressBookEntry& e : *entries)
        out << e.address + u'|' + e.memo;
    return out;
}

// Text as the address book file keeps it: 16-bit little-endian characters.
QByteArray wide(const QByteArray& text) {
    QByteArray out;
    for (const char c : text)
        out.append(c).append('\0');
    return out;
}

// A stored string: its characters and the zero character after them.
QByteArray wabText(const QByteArray& text) {
    return wide(text) + QByteArray(2, '\0');
}

// Some record structure before a text: flags, other binary bytes and the text's 32-bit length.
const QByteArray wabFiller = QByteArray::fromHex("9c0d0000010000ff7f02801e000000");

// Text in UTF-16, little-endian, with a byte order mark.
QByteArray utf16WithMark(const QString& text) {
    return QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

} // namespace

class TestAddressBooks final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void commaDelimited_data();
    void commaDelimited();
    void tabDelimited_data();
    void tabDelimited();
    void wabScan_data();
    void wabScan();
    void wabKeepsAtMost5001Addresses();
    void entriesPastTheLimitAreCounted();
    void vCard_data();
    void vCard();
    void namedColumns_data();
    void namedColumns();
};

void TestAddressBooks::commaDelimited_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    const QByteArray header = "Name,E-mail Address,Business Phone,\r\n";
    QTest::newRow("name, address and a third column")
        << header + "Ann Lee,ann@example.com,555-1234\r\nBob,bob@example.org,\r\n"
        << QStringList{"ann@example.com|Ann Lee", "bob@example.org|Bob"};
    QTest::newRow("address without @ adds nothing")
        << header + "Ann Lee,ann.example.com,1\r\nBob,bob@example.org,2\r\n"
        << QStringList{"bob@example.org|Bob"};
    QTest::newRow("address column before name column")
        << QByteArray("E-mail Address,Phone,Name,Notes\r\nann@example.com,1,Ann Lee,x\r\n")
        << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("quoted field after the address runs over three lines")
        << header + "Ann Lee,ann@example.com,\"first\r\nsecond, more\r\nthird\"\r\nBob,bob@example.org,\r\n"
        << QStringList{"ann@example.com|Ann Lee", "bob@example.org|Bob"};
    QTest::newRow("quoted name holds a comma") << header + "\"Lee, Ann\",ann@example.com,\r\n"
                                               << QStringList{"ann@example.com|Lee, Ann"};
    QTest::newRow("doubled quote inside a quoted name")
        << header + "\"Ann \"\"Al\"\" Lee\",ann@example.com,\r\n"
        << QStringList{"ann@example.com|Ann \"Al\" Lee"};
    QTest::newRow("a stray quote inside an unquoted field keeps the next contacts")
        << header + "Ann O\"Lee,ann@example.com,\r\nBob,bob@example.org,\r\nCy,cy@example.net,\r\n"
        << QStringList{"ann@example.com|Ann O\"Lee", "bob@example.org|Bob", "cy@example.net|Cy"};
    QTest::newRow("E-mail Address as the last header cell is no column")
        << QByteArray("Name,Phone,E-mail Address\r\nAnn,1,ann@example.com\r\n") << QStringList{"<refused>"};
    QTest::newRow("no Name column") << QByteArray("Nickname,E-mail Address,\r\nAnn,ann@example.com,\r\n")
                                    << QStringList{"<refused>"};
    QTest::newRow("headings compare with letter case")
        << QByteArray("name,e-mail address,\r\nAnn,ann@example.com,\r\n") << QStringList{"<refused>"};
    QTest::newRow("a heading named twice counts where it comes last")
        << QByteArray("Name,E-mail Address,E-mail Address,\r\nAnn,old@example.com,new@example.com,\r\n")
        << QStringList{"new@example.com|Ann"};
    QTest::newRow("blanks around header cells and values")
        << QByteArray("  Name , E-mail Address ,\r\n  Ann Lee  ,  ann@example.com  ,\r\n")
        << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("empty name or empty address skipped")
        << header + ",ann@example.com,\r\nBob,,\r\nCy,cy@example.net,\r\n"
        << QStringList{"cy@example.net|Cy"};
    QTest::newRow("line ends and blanks around the quoted name are removed")
        << header + "\"\r\nAnn\",ann@example.com,\r\n\"\r\n \nBob \r\n\",bob@example.org,\r\n"
        << QStringList{"ann@example.com|Ann", "bob@example.org|Bob"};
    QTest::newRow("record short of the address column skipped") << header + "Ann\r\nBob,bob@example.org,\r\n"
                                                                << QStringList{"bob@example.org|Bob"};
    QTest::newRow("end of file inside quotes drops that record")
        << header + "Ann,ann@example.com,\r\nBob,bob@example.org,\"open\r\nnever closed\r\n"
        << QStringList{"ann@example.com|Ann"};
    QTest::newRow("lone line feeds end lines")
        << QByteArray("Name,E-mail Address,\nAnn,ann@example.com,\nBob,bob@example.org,\n")
        << QStringList{"ann@example.com|Ann", "bob@example.org|Bob"};
    QTest::newRow("Ctrl-Z ends the text") << header + "Ann,ann@example.com,\r\n\x1a"
                                                      "Bob,bob@example.org,\r\n"
                                          << QStringList{"ann@example.com|Ann"};
    QTest::newRow("windows code page name") << header + "J\xfcrgen,j@example.de,\r\n"
                                            << QStringList{QString::fromUtf8("j@example.de|J\u00fcrgen")};
    QTest::newRow("UTF-8 name") << header + "J\xc3\xbcrgen,j@example.de,\r\n"
                                << QStringList{QString::fromUtf8("j@example.de|J\u00fcrgen")};
    QTest::newRow("header only") << header << QStringList{};
    QTest::newRow("empty file") << QByteArray() << QStringList{"<refused>"};
}

void TestAddressBooks::commaDelimited() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(CommaDelimitedBook::read(file)), expected);
}

void TestAddressBooks::tabDelimited_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    const QByteArray header = "Name\tAddress\tNotes\r\n";
    QTest::newRow("name, address, further fields") << header + "Ann Lee\tann@example.com\tfriend\textra\r\n"
                                                   << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("header line is never a contact")
        << QByteArray("Ann\tann@example.com\t\r\nBob\tbob@example.org\t\r\n")
        << QStringList{"bob@example.org|Bob"};
    QTest::newRow("single tab, empty line")
        << header + "Ann\tann@example.com\r\n\r\nBob\tbob@example.org\t\r\n"
        << QStringList{"bob@example.org|Bob"};
    QTest::newRow("empty name, empty address, no @")
        << header + "\tann@example.com\t\r\nBob\t\t\r\nCy\tcy.example.net\t\r\nDee\tdee@example.net\t\r\n"
        << QStringList{"dee@example.net|Dee"};
    QTest::newRow("blanks trimmed, tabs kept apart") << header + "  Ann Lee \t ann@example.com \t\r\n"
                                                     << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("lone line feeds and a last line without end")
        << QByteArray("h\nAnn\tann@example.com\t\nBob\tbob@example.org\t")
        << QStringList{"ann@example.com|Ann", "bob@example.org|Bob"};
    QTest::newRow("Ctrl-Z ends the text") << header + "Ann\tann@example.com\t\r\n\x1a"
                                                      "Bob\tbob@example.org\t\r\n"
                                          << QStringList{"ann@example.com|Ann"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestAddressBooks::tabDelimited() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(TabDelimitedBook::read(file)), expected);
}

void TestAddressBooks::wabScan_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one address among other texts")
        << wabFiller + wabText("Ann Lee") + wabFiller + wabText("ann@example.com") + wabFiller
        << QStringList{"ann@example.com|"};
    QTest::newRow("same address in three places is added once")
        << wabText("x") + wabText("ann@example.com") + wabFiller + wabText("ann@example.com") + wabFiller +
               wabText("ann@example.com")
        << QStringList{"ann@example.com|"};
    QTest::newRow("another letter case is another address here")
        << wabFiller + wabText("Ann@Example.com") + wabText("ann@example.com")
        << QStringList{"Ann@Example.com|", "ann@example.com|"};
    QTest::newRow("z, y and digits are address bytes")
        << wabFiller + wabText("zoey99@yz-2.example") << QStringList{"zoey99@yz-2.example|"};
    QTest::newRow("{ after the @ is no address") << wabFiller + wabText("a@{b}.com") << QStringList{};
    QTest::newRow("| after the @ is no address") << wabFiller + wabText("a@b|c.com") << QStringList{};
    QTest::newRow("~ after the @ is no address") << wabFiller + wabText("a@b~c.com") << QStringList{};
    QTest::newRow("blank after the @ is no address") << wabFiller + wabText("a@b c.com") << QStringList{};
    QTest::newRow("blank before the @ is no address, a later one is found")
        << wabFiller + wabText("Ann Lee ann@example.com") + wabText("bob@example.org")
        << QStringList{"bob@example.org|"};
    QTest::newRow("single quotes around the address are removed")
        << wabFiller + wabText("'ann@example.com'") + wabText("''bob@example.org''")
        << QStringList{"ann@example.com|", "bob@example.org|"};
    QTest::newRow("at the very start of the file")
        << wide("ann@example.com") + QByteArray(2, '\0') << QStringList{};
    QTest::newRow("running into the end of the file")
        << wabFiller + QByteArray(2, '\0') + wide("ann@example.com") << QStringList{};
    QTest::newRow("a character beyond ASCII is no address character")
        << wabFiller + wide("ji") + QByteArray("\x59\x01", 2) + wabText("i@example.cz") +
               wabText("a@b\x01c") + wabText("bob@example.org")
        << QStringList{"bob@example.org|"};
    QTest::newRow("a run of @ after a stray byte is no address, the next text is read")
        << wabFiller + QByteArray("\x01\x00", 2) + wabText("a@b@@c@d") + wabText("bob@example.org")
        << QStringList{"bob@example.org|"};
    QTest::newRow("several @ in one text") << wabFiller + wabText("a@b@@c") << QStringList{"a@b@@c|"};
    QTest::newRow("nothing before the @") << wabFiller + wabText("@example.com") << QStringList{};
    QTest::newRow("a lone @ in binary data") << QByteArray("\x00\x00\x00@\x00\x00\x00", 7) << QStringList{};
    QTest::newRow("one-byte text (not 16-bit) is not read")
        << wabFiller + QByteArray("\0ann@example.com\0", 17) << QStringList{};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestAddressBooks::wabScan() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(WabFileScan::read(file)), expected);
}

void TestAddressBooks::wabKeepsAtMost5001Addresses() {
    QByteArray file = wabFiller;
    for (int i = 0; i < 5003; ++i)
        file += wabText("c" + QByteArray::number(i) + "@example.com");
    const AddressBookEntries entries = WabFileScan::read(file);
    QCOMPARE(entries.size(), 5001);
    QCOMPARE(entries.last().address, QStringLiteral("c5000@example.com"));
}

// What a reader leaves out past its limit is counted, each different address once.
void TestAddressBooks::entriesPastTheLimitAreCounted() {
    QByteArray wab = wabFiller;
    for (int i = 0; i < 5004; ++i)
        wab += wabText("c" + QByteArray::number(i) + "@example.com");
    wab += wabText("c5002@example.com") + wabText("c1@example.com");
    qsizetype leftOut = 0;
    QCOMPARE(WabFileScan::read(wab, &leftOut).size(), 5001);
    QCOMPARE(leftOut, 3);

    QByteArray tab = "Name\tAddress\t\r\n";
    for (int i = 0; i < ImportText::maxEntries + 7; ++i)
        tab += "C\tc" + QByteArray::number(i) + "@example.com\t\r\n";
    tab += "no address\tx\t\r\n";
    leftOut = 0;
    QCOMPARE(TabDelimitedBook::read(tab, &leftOut).size(), ImportText::maxEntries);
    QCOMPARE(leftOut, 7);
}

void TestAddressBooks::vCard_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("3.0 card") << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
                                            "EMAIL;TYPE=INTERNET:ann@example.com\r\nEND:VCARD\r\n")
                              << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("several EMAIL lines, several cards")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEMAIL;TYPE=HOME:ann@home.example\n"
                      "TEL:555\nEMAIL;TYPE=WORK:ann@work.example\nEND:VCARD\n"
                      "BEGIN:VCARD\nVERSION:3.0\nFN:Bob\nEMAIL:bob@example.org\nEND:VCARD\n")
        << QStringList{"ann@home.example|Ann Lee", "ann@work.example|Ann Lee", "bob@example.org|Bob"};
    QTest::newRow("folded lines") << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Mar\r\n ie Lee\r\n"
                                                "EMAIL:ann@exa\r\n\tmple.com\r\nEND:VCARD\r\n")
                                  << QStringList{"ann@example.com|Ann Marie Lee"};
    QTest::newRow("2.1 quoted-printable UTF-8 name")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J="
                      "C3=BCrgen\r\n"
                      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
                      "EMAIL;PREF;INTERNET:jm@example.de\r\nEND:VCARD\r\n")
        << QStringList{QString::fromUtf8("jm@example.de|J\u00fcrgen M\u00fcller")};
    QTest::newRow("2.1 quoted-printable soft line break, bare parameters, Latin-1")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Ren=E9e Fran=\r\n"
                      "=E7ois-Dupont\r\nEMAIL;INTERNET:rf@example.fr\r\nEND:VCARD\r\n")
        << QStringList{QString::fromUtf8("rf@example.fr|Ren\u00e9e Fran\u00e7ois-Dupont")};
    QTest::newRow("2.1 quoted-printable value ending in an escape")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Ren=C3=A9\r\n"
                      "EMAIL;INTERNET:rene@example.fr\r\nEND:VCARD\r\n")
        << QStringList{QString::fromUtf8("rene@example.fr|Ren\u00e9")};
    QTest::newRow("2.1 windows code page")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=Windows-1252;"
                      "ENCODING=QUOTED-PRINTABLE:=80 Fund =96 Sales\r\n"
                      "EMAIL:f@example.com\r\nEND:VCARD\r\n")
        << QStringList{QString::fromUtf8("f@example.com|\u20ac Fund \u2013 Sales")};
    QTest::newRow("4.0 escapes, quoted parameter, group")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Lee\\, Ann\\; \\\\Jr\r\n"
                      "EMAIL;TYPE=\"work,voice\";PREF=1:ann@example.com\r\n"
                      "item1.EMAIL;type=INTERNET:mailto:ann2@example.com\r\nEND:VCARD\r\n")
        << QStringList{"ann@example.com|Lee, Ann; \\Jr", "ann2@example.com|Lee, Ann; \\Jr"};
    QTest::newRow("card without EMAIL adds nothing, the next card is read")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nobody\r\nTEL:1\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n")
        << QStringList{"bob@example.org|Bob"};
    QTest::newRow("card without FN takes its N")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann;B.;Dr.;\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n")
        << QStringList{"ann@example.com|Dr. Ann B. Lee"};
    QTest::newRow("card with neither name")
        << QByteArray("BEGIN:VCARD\r\nEMAIL:x@example.com\r\nEND:VCARD\r\n") << QStringList{"x@example.com|"};
    QTest::newRow("lower-case names, EMAIL without @ skipped")
        << QByteArray(
               "begin:vcard\r\nversion:3.0\r\nfn:Ann\r\nemail:not-an-address\r\nemail:ann@example.com\r\n"
               "end:vcard\r\n")
        << QStringList{"ann@example.com|Ann"};
    QTest::newRow("a nested card's address is not the outer card's")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Helper\r\n"
                      "EMAIL:helper@example.com\r\nEND:VCARD\r\nEMAIL:boss@example.com\r\nEND:VCARD\r\n")
        << QStringList{"boss@example.com|Boss"};
    QTest::newRow("a card the file ends in is dropped")
        << QByteArray("BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nFN:Bob\r\nEMAIL:bob@example.org\r\n")
        << QStringList{"ann@example.com|Ann"};
    QTest::newRow("UTF-16 with byte order mark")
        << utf16WithMark(
               QStringLiteral("BEGIN:VCARD\r\nFN:\u00c5sa\r\nEMAIL:asa@example.se\r\nEND:VCARD\r\n"))
        << QStringList{QString::fromUtf8("asa@example.se|\u00c5sa")};
    QTest::newRow("no card at all") << QByteArray("Name,E-mail Address,\r\nAnn,ann@example.com,\r\n")
                                    << QStringList{"<refused>"};
}

void TestAddressBooks::vCard() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(VCardBook::read(file)), expected);
}

void TestAddressBooks::namedColumns_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    const QByteArray header =
        "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Notes\r\n";
    QTest::newRow("display name is the memo")
        << header + "Ann,Lee,Ann B. Lee,,ann@example.com,ann2@example.com,\r\n"
        << QStringList{"ann@example.com|Ann B. Lee"};
    QTest::newRow("first and last name without a display name")
        << header + "Ann,Lee,,,ann@example.com,,\r\n,Bob,,,bob@example.org,,\r\n"
        << QStringList{"ann@example.com|Ann Lee", "bob@example.org|Bob"};
    QTest::newRow("quoted fields with commas and line ends")
        << header + "Ann,Lee,\"Lee, Ann\",,ann@example.com,,\"line one\r\nline, "
                    "two\"\r\nBob,,,,bob@example.org,,\r\n"
        << QStringList{"ann@example.com|Lee, Ann", "bob@example.org|Bob"};
    QTest::newRow("a line end inside the display name becomes a blank")
        << header + "Ann,Lee,\"Ann\nLee\",,ann@example.com,,\n"
        << QStringList{"ann@example.com|Ann Lee"};
    QTest::newRow("quoted header, columns in another order, LF line ends")
        << QByteArray("\"Primary Email\",\"Display Name\"\nann@example.com,Ann\n")
        << QStringList{"ann@example.com|Ann"};
    QTest::newRow("address without @ or missing skipped")
        << header + "Ann,Lee,Ann,,ann.example.com,,\r\nBob,,Bob\r\nCy,,Cy,,cy@example.net,,\r\n"
        << QStringList{"cy@example.net|Cy"};
    QTest::newRow("UTF-8 with byte order mark")
        << "\xef\xbb\xbf" + header + "J\xc3\xbcrgen,,,,j@example.de,,\r\n"
        << QStringList{QString::fromUtf8("j@example.de|J\u00fcrgen")};
    QTest::newRow("no Primary Email column")
        << QByteArray("Name,E-mail Address,\r\nAnn,ann@example.com,\r\n") << QStringList{"<refused>"};
    QTest::newRow("end of file inside quotes drops that record")
        << header + "Ann,,,,ann@example.com,,\r\nBob,,,,bob@example.org,,\"open\r\n"
        << QStringList{"ann@example.com|Ann"};
}

void TestAddressBooks::namedColumns() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(NamedColumnsBook::read(file)), expected);
}

QTEST_GUILESS_MAIN(TestAddressBooks)
#include "tst_addressbooks.moc"
