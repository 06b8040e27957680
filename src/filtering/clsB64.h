#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace postwarden {

// The base64 codec of RFC 2045 (section 6.8): bytes to symbols and back, plus the small
// conversions around it. Text maps one byte to one character (Latin-1).
class clsB64 final {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Builds both tables; every other method relies on it having run.
    void Init();

    // False when the file cannot be read or written; aryOut is then left unchanged.
    bool Load(const QString& strPathName, Bytes& aryOut) const;
    bool Save(const Bytes& aryIn, const QString& strPathName) const;

    void StrToAry(const QString& strIn, Bytes& aryOut) const;
    void AryToStr(const Bytes& aryIn, QString& strOut) const;

    void Encode(const Bytes& aryIn, Bytes& aryOut) const;
    // Every byte counts as one symbol; bytes outside the alphabet have the value 0. A trailing
    // group too short to stand for a byte is dropped, so no input makes it fail.
    void Decode(const Bytes& aryIn, Bytes& aryOut) const;

    // A SpanSize of 0 means 76 and is written back.
    void Span(const Bytes& aryIn, QList<QString>& aryOut, int& SpanSize, const QString& SpanSeparator) const;
    void Unspan(const QList<QString>& aryIn, Bytes& aryOut, int& SpanSize,
                const QString& SpanSeparator) const;

    static constexpr int defaultSpanSize = 76;

  private:
    std::array<std::uint8_t, 64> m_encode{};
    std::array<std::uint8_t, 256> m_decode{};
};

} // namespace postwarden
