// The mbox reader takes any file the user picks: it must end, give out no message over its cap
// and no more bytes than it was given. The first byte of the input picks a small
// cap, so that the cap's edges are reached; the rest is the file. The Maildir reader is fed a
// folder whose file names and contents come from the input.

#include "utilities/MaildirReader.h"
#include "utilities/MboxReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

using namespace postwarden;

namespace {
void readMbox(const QByteArray& bytes, qint64 cap) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    MboxReader reader(buffer, cap);
    QByteArray message;
    qint64 given = 0;
    qint64 total = 0;
    while (reader.next(message)) {
        if (message.isEmpty() || message.size() > cap)
            std::abort();
        ++given;
        total += message.size();
    }
    if (total > bytes.size() || reader.skipped() + given > bytes.size() + 1 || reader.failed())
        std::abort();
}

// Input lines "name\tcontent" become files of cur/ (names with a '/' are used as they come, so
// that the reader sees what mkdir made of them).
void readMaildir(const QByteArray& bytes) {
    static QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/m";
    QDir(QFile::decodeName(root)).removeRecursively();
    ::mkdir(root.constData(), 0700);
    ::mkdir((root + "/cur").constData(), 0700);
    ::mkdir((root + "/new").constData(), 0700);
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        const QByteArray name = line.left(tab < 0 ? line.size() : tab);
        if (name.isEmpty() || name.contains('\0') || name.contains("..") || name.size() > 200)
            continue;
        QFile f(QFile::decodeName(root + "/cur/" + name));
        if (f.open(QIODevice::WriteOnly))
            f.write(tab < 0 ? QByteArray() : line.mid(tab + 1));
    }
    MaildirReader reader(QFile::decodeName(root), 64);
    QByteArray message;
    while (reader.next(message)) {
        if (message.isEmpty() || message.size() > 64)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qint64 cap = 1 + (data[0] & 0x7f) * 8;
    if (data[0] & 0x80)
        readMaildir(bytes);
    else
        readMbox(bytes, cap);
    return 0;
}
