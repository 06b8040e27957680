#pragma once

#include <QString>
#include <QStringList>

namespace postwarden {

// Why the filter chain filed a message where it did: the test that decided, what it found, and
// what the learned stage made of the message. The database window's "Why?" shows it.
struct VerdictReason final {
    // The test that decided, as the status pane names it ("WORDS or PHRASES", "RBL"), or what
    // happened when none did ("Passed, placed in PENDING.").
    QString filter;
    // What the test found, one finding a line: the phrases or pairs with their scores, the
    // zones that listed an address, the detector's pattern, the list entry.
    QStringList findings;
    // The learned stage's score with its strongest tokens each way, once it scored the message;
    // empty when it did not.
    QString learned;

    bool isEmpty() const { return filter.isEmpty() && findings.isEmpty() && learned.isEmpty(); }
    // The text "Why?" shows.
    QString text() const;
    bool operator==(const VerdictReason&) const = default;
};

} // namespace postwarden
