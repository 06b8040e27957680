#include "store/VerdictReason.h"

namespace postwarden {

QString VerdictReason::text() const {
    const QString crlf = QStringLiteral("\r\n");
    QString out =
        QStringLiteral("Filed because of: ") + (filter.isEmpty() ? QStringLiteral("-") : filter) + crlf;
    for (const QString& line : findings)
        out += QStringLiteral("  ") + line + crlf;
    if (!learned.isEmpty())
        out += QStringLiteral("Learned score: ") + learned + crlf;
    return out;
}

} // namespace postwarden
