#include "filtering/WordListFile.h"

#include <QFile>
#include <cstring>

namespace postwarden {

namespace {

const QByteArrayView commentMark("//");

qsizetype entryCount(const WordListFile::Content& c) {
    return c.pairs.size() + c.singles.size();
}

// Adds one line to the list; false when the list was already full.
bool addLine(QByteArrayView line, WordListFile::Kind kind, WordListFile::Content& content) {
    if (line.contains(commentMark))
        return true;
    qsizetype tab = -1;
    if (kind == WordListFile::Kind::Near) {
        tab = line.indexOf('\t');
        if (tab < 0)
            return true;
    } else if (line.isEmpty()) {
        return true;
    }
    if (entryCount(content) >= WordListFile::maxEntries) {
        content.cutAtEntries = true;
        return false;
    }
    if (kind == WordListFile::Kind::Near)
        content.pairs.append({line.first(tab).toByteArray(), line.sliced(tab + 1).toByteArray()});
    else
        content.singles.append(line.toByteArray());
    return true;
}

} // namespace

qsizetype WordListFile::addLines(QByteArrayView text, bool atEnd, Kind kind, Content& content) {
    const char* const data = text.data();
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && data[end] != '\r' && data[end] != '\n')
            ++end;
        if (end == n && !atEnd)
            return start; // an unfinished line: wait for the rest
        // A CR at the very end of a chunk may be the first half of a CR LF.
        if (end + 1 == n && data[end] == '\r' && !atEnd)
            return start;
        if (!addLine(QByteArrayView(data + start, end - start), kind, content))
            return n;
        if (end == n)
            start = n;
        else if (data[end] == '\r' && end + 1 < n && data[end + 1] == '\n')
            start = end + 2;
        else
            start = end + 1;
    }
    return n;
}

WordListFile::Content WordListFile::parse(QByteArrayView content, Kind kind) {
    Content out;
    out.found = true;
    qsizetype size = content.size();
    if (size > maxBytes) {
        size = maxBytes;
        out.cutAtBytes = true;
    }
    const qsizetype eof = content.first(size).indexOf('\x1a');
    const bool atEnd = !out.cutAtBytes || eof >= 0;
    if (eof >= 0)
        size = eof;
    out.raw = content.first(size).toByteArray();
    // Past the byte limit, a last line without its end may be an entry cut in two: it is left out.
    addLines(content.first(size), atEnd, kind, out);
    return out;
}

WordListFile::Content WordListFile::read(const QString& path, Kind kind) {
    Content out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    out.found = true;
    constexpr qsizetype chunk = 64 * 1024;
    QByteArray pending;
    qsizetype total = 0;
    while (true) {
        const qsizetype want = qMin(chunk, maxBytes - total);
        if (want <= 0) {
            // The limit reached: anything more is left unread.
            out.cutAtBytes = !file.atEnd() && file.peek(1).size() > 0;
            break;
        }
        const QByteArray more = file.read(want);
        if (more.isEmpty())
            break;
        total += more.size();
        const qsizetype eof = more.indexOf('\x1a');
        const QByteArrayView readable = eof < 0 ? QByteArrayView(more) : QByteArrayView(more).first(eof);
        out.raw += readable;
        pending += readable;
        const qsizetype used = addLines(pending, eof >= 0, kind, out);
        pending.remove(0, used);
        if (eof >= 0 || out.cutAtEntries)
            return out;
    }
    // The file's last line may lack its line end; past the byte limit it may be an entry cut
    // in two, and is left out.
    if (!out.cutAtBytes)
        addLines(pending, true, kind, out);
    return out;
}

QString WordListFile::notice(const QString& fileName, const Content& content) {
    if (content.cutAtEntries)
        return fileName +
               QStringLiteral(": only the first %1 entries are used; the rest of the file is ignored.\r\n")
                   .arg(maxEntries);
    if (content.cutAtBytes)
        return fileName +
               QStringLiteral(": only the first %1 bytes are read; the rest of the file is ignored.\r\n")
                   .arg(maxBytes);
    return {};
}

} // namespace postwarden
