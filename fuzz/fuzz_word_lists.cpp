// The reader of near.txt and single.txt takes any bytes a user's editor saves: it must keep to
// its limits, skip every comment, and read a file exactly as it reads the same bytes in memory.

#include "filtering/WordListFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::WordListFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            std::abort();
    }
    for (const auto kind : {WordListFile::Kind::Single, WordListFile::Kind::Near}) {
        const WordListFile::Content mem = WordListFile::parse(content, kind);
        const WordListFile::Content file = WordListFile::read(path, kind);
        if (mem.singles != file.singles || mem.pairs != file.pairs)
            std::abort();
        if (mem.singles.size() + mem.pairs.size() > WordListFile::maxEntries)
            std::abort();
        for (const QByteArray& s : mem.singles) {
            if (s.isEmpty() || s.contains("//") || s.contains('\r') || s.contains('\n') || s.contains('\x1a'))
                std::abort();
        }
        for (const auto& p : mem.pairs) {
            const QByteArray line = p.first + '\t' + p.second;
            if (p.first.contains('\t') || line.contains("//") || line.contains('\r') || line.contains('\n'))
                std::abort();
        }
    }
    return 0;
}
