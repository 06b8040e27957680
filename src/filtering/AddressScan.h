#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace postwarden {

// Finds the dotted IPv4 addresses in a message's header text, as the blocklist check scores
// them. The header is text any sender writes; nothing here trusts its shape.
class AddressScan final {
  public:
    static constexpr qsizetype candidateLimit = 17;

    // Every address candidate of a text, in order: digits and dots in the dot pattern of an
    // IPv4 address, at most candidateLimit characters.
    static QStringList scanCandidates(const QString& text);
    // The same on Latin-1 text, each byte one character, such as a message's header.
    static QStringList scanCandidates(QByteArrayView latin1);
    // The places of a candidate's first three dots, when they give it the address shape: each of
    // the four parts at most three characters long.
    static std::optional<std::array<qsizetype, 3>> addressDots(const QString& candidate);
    // The four parts of an address candidate, or nothing when its dots break the address shape.
    static std::optional<QStringList> addressParts(const QString& candidate);
};

} // namespace postwarden
