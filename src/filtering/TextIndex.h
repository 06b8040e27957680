#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <vector>

namespace postwarden {

// Where every short prefix occurs in one text, so that thousands of list entries can be
// looked up in a message without a scan of the whole text per entry. Positions of the same
// prefix length are chained in ascending order; an entry is found by walking the chain of
// its first bytes (up to four) and comparing the rest.
class TextIndex final {
  public:
    TextIndex() = default;
    explicit TextIndex(QByteArray text);
    // Indexes another text, reusing the memory of the last one.
    void reset(QByteArray text);
    TextIndex(const TextIndex&) = delete;
    TextIndex& operator=(const TextIndex&) = delete;

    const QByteArray& text() const { return m_text; }

    // Whether the needle occurs anywhere (exactly). An empty needle occurs in any non-empty text.
    bool contains(QByteArrayView needle) const;

    // Every start of the needle, overlapping ones included, zero-based and ascending.
    void occurrences(QByteArrayView needle, std::vector<int>& out) const;

  private:
    static constexpr int maxKey = 4;
    // About one bucket per position, between 2^8 and 2^15: the table is cleared for every
    // message, so a short text gets a small one.
    static constexpr int minBucketBits = 8;
    static constexpr int maxBucketBits = 15;

    std::uint32_t bucketOf(const char* at, int keyLength) const;
    // Chains for keys shorter than four bytes are built on first use: few entries are that short.
    void build(int keyLength) const;
    template <typename Visit> void walk(QByteArrayView needle, Visit visit) const;

    QByteArray m_text;
    int m_bucketBits = minBucketBits;
    // For each key length k (1 to 4): the first position of each bucket, and the next
    // position with the same bucket; -1 ends a chain.
    mutable std::array<std::vector<std::int32_t>, maxKey> m_head;
    mutable std::array<std::vector<std::int32_t>, maxKey> m_next;
    mutable std::array<bool, maxKey> m_built{};
};

} // namespace postwarden
