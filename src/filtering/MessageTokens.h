#pragma once

#include "store/TokenSet.h"

#include <QByteArray>

namespace postwarden {

struct MessageContext;

// The tokens the learned score counts, one set per message: each token counts once however
// often it occurs. A prefix keeps the kinds apart, so that a word of the subject and the same
// word of the body are told apart, and a sender's domain is never taken for a word:
//   s:  a word of the subject          w:  a word of the captured body
//   d:  the sender's domain            u:  the domain of a link in the body
//   rt: the Reply-To domain            rp: the Return-Path domain
//   r:  a Received hop's host, domain and network
//   h:  a word of a few telling header fields
//   t:  an HTML tag of the body        f:  a fact about the headers or links
//   c:  a word written in capitals (beside its w: or s: token)
// Which kinds to count was chosen on older mail of the corpus, judged on newer mail of it:
// header field names and runs too long to be words were left out, as they pulled spam toward
// good mail there.
// The work is bounded: the body is the capture's (at most BodyCapture::limit bytes), the
// header block is looked at up to a fixed length, and a message yields at most maxTokens: the
// first distinct ones in the order they are read (the subject's words, the sender's domain, the
// header fields, the links, the tags, the body's words), so that the same message always
// yields the same tokens.
class MessageTokens final {
  public:
    static constexpr qsizetype maxTokens = 3000;
    // Words shorter than shortestWord or longer than longestWord are left out.
    static constexpr qsizetype shortestWord = 3;
    static constexpr qsizetype longestWord = 20;
    // The part of the header block looked at.
    static constexpr qsizetype headerLimit = 32 * 1024;

    // The tokens of a message the chain has read (its headers and its body capture).
    static TokenSet fromContext(const MessageContext& message);
    // The tokens of a whole message in memory: its headers and body are read as the chain
    // reads a spool file, then counted as above.
    static TokenSet fromMessage(const QByteArray& rawMessage);
};

} // namespace postwarden
