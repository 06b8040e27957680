// Each address book reader on a large real-shaped book and on hostile files of the largest
// size the import accepts: time and peak resident memory of each, measured in a child
// process of its own so that one case's memory does not hide another's.

#include "application/AddressImport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace postwarden;
using Format = AddressImport::Format;

namespace {

constexpr qsizetype hostileBytes = AddressImport::maxFileBytes;

QByteArray repeat(const QByteArray& unit, qsizetype bytes) {
    QByteArray out;
    out.reserve(bytes);
    while (out.size() + unit.size() <= bytes)
        out += unit;
    return out;
}

QByteArray wide(const QByteArray& text) {
    QByteArray out;
    for (const char c : text)
        out.append(c).append('\0');
    return out;
}

QByteArray realBook(Format format, int contacts) {
    QByteArray out;
    switch (format) {
    case Format::Wab:
        for (int i = 0; i < contacts; ++i)
            out += QByteArray::fromHex("1e000000") + wide("Contact " + QByteArray::number(i)) +
                   QByteArray(2, '\0') + QByteArray::fromHex("1e000000") +
                   wide("c" + QByteArray::number(i) + "@example.com") + QByteArray(2, '\0');
        break;
    case Format::OutlookExpress:
        out = "Name,E-mail Address,Business Phone,Notes,\r\n";
        for (int i = 0; i < contacts; ++i)
            out += "\"Contact, " + QByteArray::number(i) + "\",c" + QByteArray::number(i) +
                   "@example.com,555-0100,\"a note\r\non two lines\"\r\n";
        break;
    case Format::Pegasus:
        out = "Name\tAddress\tNotes\r\n";
        for (int i = 0; i < contacts; ++i)
            out +=
                "Contact " + QByteArray::number(i) + "\tc" + QByteArray::number(i) + "@example.com\tnote\r\n";
        break;
    case Format::VCard:
        for (int i = 0; i < contacts; ++i)
            out += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen " +
                   QByteArray::number(i) + "\r\nEMAIL;INTERNET:c" + QByteArray::number(i) +
                   "@example.com\r\nEMAIL;INTERNET:d" + QByteArray::number(i) +
                   "@example.com\r\nEND:VCARD\r\n";
        break;
    case Format::NamedColumns:
        out = "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email\r\n";
        for (int i = 0; i < contacts; ++i)
            out += "Contact," + QByteArray::number(i) + ",\"Contact, " + QByteArray::number(i) + "\",,c" +
                   QByteArray::number(i) + "@example.com,\r\n";
        break;
    }
    return out;
}

struct Case {
    const char* name;
    Format format;
    std::function<QByteArray()> make;
};

void measure(const Case& c) {
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const QByteArray bytes = c.make();
        QElapsedTimer timer;
        timer.start();
        const auto entries = AddressImport::readAddressBook(c.format, bytes);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        char line[256];
        const int n = std::snprintf(line, sizeof line, "%-58s %8.1f MiB %10.1f ms %8lld entries", c.name,
                                    double(bytes.size()) / 1048576.0, ms,
                                    entries ? static_cast<long long>(entries->size()) : -1LL);
        (void)!write(fds[1], line, size_t(n));
        _exit(0);
    }
    close(fds[1]);
    char line[256] = {};
    const ssize_t got = read(fds[0], line, sizeof line - 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (got <= 0 || !WIFEXITED(status)) {
        std::printf("%-58s failed\n", c.name);
        return;
    }
    std::printf("%s %8.1f MiB peak\n", line, double(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main() {
    const QList<Case> cases = {
        {"WAB: 50000 contacts", Format::Wab, [] { return realBook(Format::Wab, 50000); }},
        {"WAB: \\0@ repeated", Format::Wab, [] { return repeat(QByteArray("\0@", 2), hostileBytes); }},
        {"WAB: address bytes with an @ every 2 KiB", Format::Wab,
         [] {
             return repeat(QByteArray("\0") + wide(QByteArray(1020, 'a') + "@" + QByteArray(3, 'b')),
                           hostileBytes);
         }},
        {"Outlook Express: 50000 contacts", Format::OutlookExpress,
         [] { return realBook(Format::OutlookExpress, 50000); }},
        {"Outlook Express: one quote never closed", Format::OutlookExpress,
         [] { return "Name,E-mail Address,\r\n\"" + repeat("a,b\r\n", hostileBytes); }},
        {"Outlook Express: commas only", Format::OutlookExpress,
         [] { return "Name,E-mail Address,\r\n" + repeat(",", hostileBytes); }},
        {"Outlook Express: a header of commas", Format::OutlookExpress,
         [] { return repeat("Name,", hostileBytes / 2) + "E-mail Address,\r\na,b@c,\r\n"; }},
        {"Pegasus: 50000 contacts", Format::Pegasus, [] { return realBook(Format::Pegasus, 50000); }},
        {"Pegasus: short contact lines", Format::Pegasus,
         [] { return "h\r\n" + repeat("a\tb@\t\n", hostileBytes); }},
        {"vCard: 50000 cards", Format::VCard, [] { return realBook(Format::VCard, 50000); }},
        {"vCard: one card, EMAIL lines only", Format::VCard,
         [] { return "BEGIN:VCARD\r\n" + repeat("EMAIL:a@b\r\n", hostileBytes) + "END:VCARD\r\n"; }},
        {"vCard: quoted-printable soft breaks", Format::VCard,
         [] { return "BEGIN:VCARD\r\nFN;QUOTED-PRINTABLE:" + repeat("=\r\n", hostileBytes); }},
        {"vCard: folded line", Format::VCard,
         [] { return "BEGIN:VCARD\r\nFN:" + repeat("\r\n x", hostileBytes); }},
        {"vCard: nested BEGIN", Format::VCard, [] { return repeat("BEGIN:VCARD\n", hostileBytes); }},
        {"named columns: 50000 contacts", Format::NamedColumns,
         [] { return realBook(Format::NamedColumns, 50000); }},
        {"named columns: a header of commas", Format::NamedColumns,
         [] { return "Primary Email" + repeat(",", hostileBytes); }},
        {"named columns: short records", Format::NamedColumns,
         [] { return "Primary Email\n" + repeat("a@b\n", hostileBytes); }},
    };
    std::printf("%-58s %12s %13s %16s %13s\n", "case", "input", "time", "found", "peak RSS");
    for (const Case& c : cases)
        measure(c);
    return 0;
}
