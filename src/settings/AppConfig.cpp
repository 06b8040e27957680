#include "settings/AppConfig.h"

namespace postwarden {

quint16 AppConfig::portNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    quint32 value = 0;
    bool any = false;
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        any = true;
        if (value > 65535)
            return 0;
    }
    return any ? static_cast<quint16>(value) : 0;
}

} // namespace postwarden
