#include "store/VerdictReason.h"

namespace postwarden {

QString VerdictReason::text() const {
    const QString crlf = QStringLiteral("\r\n");
    // The filter names itself in a sentence ("Rejected because of RBL."), as the status pane does.
    QString out = filter.isEmpty() ? QString() : filter + crlf;
    for (const QString& line : findings)
        out += QStringLiteral("  ") + line + crlf;
    if (!learned.isEmpty())
        out += QStringLiteral("Learned score: ") + learned + crlf;
    return out;
}

} // namespace postwarden
