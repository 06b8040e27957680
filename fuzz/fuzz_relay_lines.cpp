// The relay follows what a mail client and an SMTP server send, split into pieces anyhow:
// it must never crash, keep no more than a line of either side, and trust only recipients
// that some RCPT named. The first byte of each piece says whose it is and how long it is.

#include "servers/RelayLine.h"
#include "servers/SmtpSessionTracker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::SmtpSessionTracker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmtpSessionTracker tracker;
    QByteArray client;
    size_t i = 0;
    while (i < size) {
        const uint8_t control = data[i++];
        const size_t length = qMin<size_t>(control & 0x7f, size - i);
        const QByteArray piece(reinterpret_cast<const char*>(data + i), qsizetype(length));
        i += length;
        SmtpSessionTracker::Events events;
        if (control & 0x80) {
            tracker.serverBytes(piece, events);
        } else {
            client += piece;
            tracker.clientBytes(piece, events);
        }
        for (const QByteArray& recipient : events.trusted) {
            if (recipient.isEmpty() || !client.contains(recipient))
                std::abort();
        }
        if (events.shown.size() > piece.size() + SmtpSessionTracker::maxLine + 64)
            std::abort();
    }
    postwarden::RelayLine::inspect(client.left(4096));
    return 0;
}
