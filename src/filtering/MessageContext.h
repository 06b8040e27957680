#pragma once

#include "filtering/BodyCapture.h"
#include "filtering/LearnedScore.h"
#include "filtering/MessageHeaders.h"
#include "store/VerdictReason.h"

#include <QString>
#include <QStringList>

namespace postwarden {

// Where the chain sends a message.
enum class Verdict { Delete, Valid, Rejected, Pending };

// One spool file on its way through the chain to the store. It carries its own headers and
// body capture, so that nothing another message or a window command reads while its look-ups
// wait can change what it is filed under.
struct MessageContext final {
    explicit MessageContext(QString path = {}) : spoolPath(std::move(path)) {}

    QString spoolPath;
    // The whole spool file when it is small (most mail is): read once and shared by the
    // header scan, the header repair and the body capture. Empty for a larger file, which each
    // of them reads in bounded pieces.
    QByteArray smallContent;
    bool isSmall = false;
    MessageHeaders headers;
    BodyCapture body;
    Verdict verdict = Verdict::Pending;
    // The tags put before the subject, in the order they were added ("[B64]", "[WORDS]").
    QStringList tags;
    // What the learned stage made of it, when it ran (learned.scored).
    LearnedScore learned;
    // Why the chain chose the verdict, gathered as it runs; filed with the record.
    VerdictReason reason;
    // The trusted or blocked senders decided the verdict: such mail teaches the learned counts
    // once it is filed.
    bool senderDecided = false;
    // Once filed: the stored file, which the record's URI names.
    QString storedPath;
};

} // namespace postwarden
