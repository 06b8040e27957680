// The body capture, the text cleaning, the word scoring and the address scan read any bytes a
// server sends: they must give a result within their limits and never crash.

#include "filtering/BodyCapture.h"
#include "filtering/DnsblCheck.h"
#include "filtering/ListMatcher.h"
#include "filtering/WordFilter.h"
#include "filtering/modBase64.h"

#include <algorithm>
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
    // The detectors must answer exactly as a search for each of their patterns would.
    const QByteArray lowered = postwarden::BodyCapture::asciiLower(body.bodyJoined);
    const auto holdsAny = [&](std::initializer_list<const char*> patterns) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const char* p) { return lowered.contains(p); });
    };
    if (body.hasScript() != holdsAny({"<script", "</script", "vbscript", "jscript", "javascript", "<iframe"}))
        std::abort();
    if (body.hasOffsiteContent() !=
        holdsAny({"src=3d\"http", "src=\"http", "src = 3d\"http", "src = \"http", "class=", "background=3d\"http",
                  "background=\"http", "background = 3d\"http", "background = \"http", "<iframe"}))
        std::abort();
    const QByteArray cleaned = postwarden::WordFilter::normaliseText(body.bodyText);
    if (cleaned.contains("  "))
        std::abort();
    const QByteArray folded = postwarden::WordFilter::foldCase(cleaned);
    const QByteArray word = content.left(6);
    // The matcher must find exactly what a plain search finds.
    const std::vector<QByteArray> needles = {word.left(1), word.left(3), word, folded.mid(folded.size() / 2, 5)};
    std::vector<bool> found(needles.size(), false);
    postwarden::ListMatcher(needles).scan(folded, [&](int entry, int) { found[std::size_t(entry)] = true; });
    for (std::size_t i = 0; i < needles.size(); ++i) {
        if (!needles[i].isEmpty() && found[i] != folded.contains(needles[i]))
            std::abort();
    }
    postwarden::WordFilter::nearDistance(folded, word.left(3), word.mid(3));
    postwarden::modBase64::decodeBase64Line(content.left(200));
    for (const QString& c :
         postwarden::DnsblCheck::scanCandidates(QString::fromLatin1(content.left(24000)))) {
        if (c.size() > postwarden::DnsblCheck::candidateLimit)
            std::abort();
        postwarden::DnsblCheck::addressParts(c);
    }
    return 0;
}
