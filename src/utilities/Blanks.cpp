#include "utilities/Blanks.h"

namespace postwarden {

namespace {
template <typename Text, typename Char> Text trimmed(const Text& text, Char blank) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from) == blank)
        ++from;
    while (to > from && text.at(to - 1) == blank)
        --to;
    return text.mid(from, to - from);
}
} // namespace

QString Blanks::trim(const QString& text) {
    return trimmed(text, QLatin1Char(' '));
}

QByteArray Blanks::trim(const QByteArray& text) {
    return trimmed(text, ' ');
}

} // namespace postwarden
