#include "settings/AppStats.h"

namespace postwarden {

double AppStats::leadingNumber(const QString& text) {
    double value = 0;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace postwarden
