#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstring>
#include <cstdint>
#include <vector>

namespace postwarden {

// Where every short prefix occurs in one text, so that thousands of list entries can be
// looked up in a message without a scan of the whole text per entry. Positions of the same
// prefix length are chained in ascending order; an entry is found by walking the chain of
// its first bytes (up to four) and comparing the rest.
class TextIndex final {
  public:
    // A list entry prepared once for the lookups in every message: its first bytes as a key.
    class Needle final {
      public:
        Needle() = default;
        explicit Needle(QByteArray bytes);
        const QByteArray& bytes() const { return m_bytes; }

      private:
        friend class TextIndex;
        QByteArray m_bytes;
        int m_keyLength = 0;
        std::uint32_t m_key = 0;
    };

    TextIndex() = default;
    explicit TextIndex(QByteArray text);
    // Indexes another text, reusing the memory of the last one.
    void reset(QByteArray text);
    TextIndex(const TextIndex&) = delete;
    TextIndex& operator=(const TextIndex&) = delete;

    const QByteArray& text() const { return m_text; }

    // Whether the needle occurs anywhere (exactly). An empty needle occurs in any non-empty text.
    bool contains(const Needle& needle) const;
    bool contains(QByteArrayView needle) const { return contains(Needle(needle.toByteArray())); }

    // Every start of the needle, overlapping ones included, zero-based and ascending.
    void occurrences(const Needle& needle, std::vector<int>& out) const;
    void occurrences(QByteArrayView needle, std::vector<int>& out) const {
        occurrences(Needle(needle.toByteArray()), out);
    }

  private:
    static constexpr int maxKey = 4;
    // About one bucket per position, between 2^8 and 2^15: the table is cleared for every
    // text, so a short text gets a small one.
    static constexpr int minBucketBits = 8;
    static constexpr int maxBucketBits = 15;

    // The first `keyLength` bytes at `at`, as one number.
    static std::uint32_t keyAt(const char* at, int keyLength) {
        const auto* u = reinterpret_cast<const unsigned char*>(at);
        switch (keyLength) {
        case 4: {
            std::uint32_t key;
            std::memcpy(&key, at, sizeof key);
            return key;
        }
        case 3:
            return std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8 | std::uint32_t{u[2]} << 16;
        case 2:
            return std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8;
        default:
            return u[0];
        }
    }
    std::uint32_t bucketOf(std::uint32_t key) const { return (key * 2654435761u) >> (32 - m_bucketBits); }
    // Chains for keys shorter than four bytes are built on first use: few entries are that short.
    void build(int keyLength) const;
    template <int KeyLength> void chain(std::vector<std::int32_t>& head, std::vector<std::int32_t>& next) const;
    template <typename Visit> void walk(const Needle& needle, Visit visit) const;

    QByteArray m_text;
    int m_bucketBits = minBucketBits;
    // For each key length k (1 to 4): the first position of each bucket, and the next
    // position with the same bucket; -1 ends a chain.
    mutable std::array<std::vector<std::int32_t>, maxKey> m_head;
    mutable std::array<std::vector<std::int32_t>, maxKey> m_next;
    mutable std::array<bool, maxKey> m_built{};
};

} // namespace postwarden
