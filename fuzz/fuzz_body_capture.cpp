// The body capture, the text cleaning, the word scoring and the address scan read any bytes a
// server sends: they must give a result within their limits and never crash.

#include "filtering/BodyCapture.h"
#include "filtering/DnsblCheck.h"
#include "filtering/TextIndex.h"
#include "filtering/WordFilter.h"
#include "filtering/modBase64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    postwarden::BodyCapture body;
    body.captureContent(content);
    if (body.bodyText.size() > postwarden::BodyCapture::limit ||
        body.bodyJoined.size() > postwarden::BodyCapture::limit)
        std::abort();
    body.hasScript();
    body.hasOffsiteContent();
    const QByteArray cleaned = postwarden::WordFilter::normaliseText(body.bodyText);
    if (cleaned.contains("  "))
        std::abort();
    const QByteArray folded = postwarden::WordFilter::foldCase(cleaned);
    const postwarden::TextIndex index(folded);
    const QByteArray word = content.left(6);
    // The index must find exactly what a plain search finds.
    for (const QByteArray& needle : {word.left(1), word.left(3), word, folded.mid(folded.size() / 2, 5)}) {
        if (!needle.isEmpty() && index.contains(postwarden::TextIndex::Needle(needle)) != folded.contains(needle))
            std::abort();
    }
    postwarden::WordFilter::nearDistance(index, word.left(3), word.mid(3));
    postwarden::modBase64::decodeBase64Line(content.left(200));
    for (const QString& c :
         postwarden::DnsblCheck::scanCandidates(QString::fromLatin1(content.left(24000)))) {
        if (c.size() > postwarden::DnsblCheck::candidateLimit)
            std::abort();
        postwarden::DnsblCheck::addressParts(c);
    }
    return 0;
}
