// What the POP3 server sends is read whatever it holds and however it is cut into pieces. The
// first bytes choose the cuts; the rest is the server's stream. Read piece by piece, the answer
// to a RETR must come out exactly as when read whole: the same outcome, the same bytes for the
// spool file, nothing lost or doubled, and the message must end at the first terminating line.
// The line reader and the small readers of STAT, UIDL and CAPA lines take the same stream.

#include "retrieval/UpstreamReader.h"

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::UpstreamReader;

namespace {

struct Reading {
    UpstreamReader::Step step = UpstreamReader::Step::Waiting;
    QByteArray spooled;
    qsizetype used = 0; // bytes of the stream taken by the answer
};

// Feeds the stream in pieces of the given sizes, as the socket would deliver them.
Reading readAnswer(const QByteArray& stream, const QList<qsizetype>& cuts) {
    Reading reading;
    UpstreamReader answer;
    QByteArray received;
    QByteArray ready;
    qsizetype at = 0;
    qsizetype cut = 0;
    for (;;) {
        reading.step = answer.feed(received, ready);
        reading.spooled += ready;
        if (reading.step != UpstreamReader::Step::Waiting || at == stream.size())
            break;
        const qsizetype piece =
            cuts.isEmpty() ? stream.size() : std::max<qsizetype>(1, cuts.at(cut++ % cuts.size()));
        received += stream.mid(at, piece);
        at = std::min(stream.size(), at + piece);
    }
    reading.used = at - received.size();
    // Nothing is held back that is not still in the buffer, and the buffer stays small.
    if (reading.step == UpstreamReader::Step::Waiting &&
        received.size() > UpstreamReader::longestStatusLine + 1 && !stream.left(at).contains("\r\n"))
        std::abort();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const qsizetype cutCount = data[0] % 8;
    if (size < size_t(1 + cutCount))
        return 0;
    QList<qsizetype> cuts;
    for (qsizetype i = 0; i < cutCount; ++i)
        cuts.append(data[1 + i] % 64 + 1);
    const QByteArray stream(reinterpret_cast<const char*>(data + 1 + cutCount),
                            qsizetype(size) - 1 - cutCount);

    const Reading whole = readAnswer(stream, {});
    const Reading pieces = readAnswer(stream, cuts);
    if (whole.step != pieces.step || whole.spooled != pieces.spooled)
        std::abort();
    // What went to the spool file is exactly the front of the stream.
    if (!stream.startsWith(pieces.spooled) || pieces.used < pieces.spooled.size())
        std::abort();
    const qsizetype firstEnd = stream.indexOf("\r\n");
    switch (pieces.step) {
    case UpstreamReader::Step::Complete: {
        if (!stream.startsWith('+') || pieces.spooled.size() != pieces.used ||
            !pieces.spooled.endsWith("\r\n.\r\n"))
            std::abort();
        // The message ends at the first terminating line, never past it.
        if (pieces.spooled.indexOf("\r\n.\r\n") != pieces.spooled.size() - 5)
            std::abort();
        break;
    }
    case UpstreamReader::Step::Refused:
        if (!stream.startsWith('-') || !pieces.spooled.isEmpty())
            std::abort();
        break;
    case UpstreamReader::Step::NotPop3:
        if (!pieces.spooled.isEmpty() ||
            (firstEnd >= 0 && (stream.startsWith('+') || stream.startsWith('-'))))
            std::abort();
        break;
    case UpstreamReader::Step::Waiting:
        // The whole stream was given: the answer is unfinished, and the bytes held back are at
        // most the start of a terminating line.
        if (stream.contains("\r\n.\r\n") && stream.startsWith('+'))
            std::abort();
        if (firstEnd >= 0 && stream.size() - pieces.spooled.size() > 4)
            std::abort();
        break;
    }

    // Status and listing lines: each is taken whole, in order, up to its CR LF.
    QByteArray received = stream;
    QByteArray line;
    QByteArray taken;
    while (UpstreamReader::takeLine(received, line) == UpstreamReader::Line::Taken) {
        if (!line.endsWith("\r\n") || line.indexOf("\r\n") != line.size() - 2)
            std::abort();
        taken += line;
        if (UpstreamReader::parseMessageCount(line) > qint64(1e15))
            std::abort();
        if (const auto entry = UpstreamReader::uidlEntry(line)) {
            if (entry->second.isEmpty() || entry->second.size() > 70 || entry->second.contains(' '))
                std::abort();
        }
        UpstreamReader::offersStls(line);
    }
    if (taken + received != stream)
        std::abort();
    return 0;
}
