#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace postwarden {

// Finds where the entries of a word list occur in a text, in one pass over the text for each
// key length in use. The entries are indexed once, when the list is loaded, by their first
// bytes (up to four, or eight in a long list); each position of the text is then looked up in
// that index. A message costs about the same whatever the length of the list.
class ListMatcher final {
  public:
    // A list with at least this many entries of eight bytes or more keys them on their first
    // eight: many entries of a long list share their first four (phrases that start alike,
    // the same phrase in several letter cases), and the eight tell them apart at once. A short
    // list keys them on four, so that a text is passed over once for all of them.
    static constexpr std::size_t longKeyFrom = 64;
    // Keys that begin with no more than this many different pairs of bytes are looked for
    // sixteen positions at a time, on those pairs.
    static constexpr std::size_t fewLeads = 16;

    ListMatcher() = default;
    explicit ListMatcher(std::vector<QByteArray> entries);

    const std::vector<QByteArray>& entries() const { return m_entries; }

    // Calls found(entry number, position) for every occurrence of every entry, overlapping
    // ones included; the positions of one entry come in ascending order. An empty entry occurs
    // at every position.
    template <typename Found> void scan(QByteArrayView text, Found found) const;

  private:
    static constexpr int shortKey = 4;
    static constexpr int longKey = 8;
    static constexpr int filterBits = 18;

    // The entries whose first bytes form keys of one length.
    struct KeyTable {
        // One bit per hash of a key in use: most positions of a text are passed over on it.
        std::vector<std::uint64_t> filter;
        // Open addressing: the key and the first entry with it; -1 marks a free slot.
        struct Slot {
            std::uint64_t key = 0;
            std::int32_t first = -1;
        };
        std::vector<Slot> slots;
        std::uint32_t slotBits = 0;
        // The first two bytes of the keys, each repeated across sixteen, when there are few
        // such pairs; empty otherwise, and for keys of one byte.
        struct Lead {
            alignas(16) std::array<char, 16> first;
            alignas(16) std::array<char, 16> second;
        };
        std::vector<Lead> leads;
    };

    template <int Length> static std::uint64_t keyAt(const char* at) {
        if constexpr (Length == 8) {
            std::uint64_t key;
            std::memcpy(&key, at, sizeof key);
            return key;
        } else if constexpr (Length == 4) {
            std::uint32_t key;
            std::memcpy(&key, at, sizeof key);
            return key;
        } else {
            const auto* u = reinterpret_cast<const unsigned char*>(at);
            std::uint64_t key = 0;
            for (int i = 0; i < Length; ++i)
                key |= std::uint64_t{u[i]} << (8 * i);
            return key;
        }
    }
    static std::uint64_t keyOf(const char* at, int length);
    static std::uint64_t mix(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
    // Up to four bytes from `at`, the first in the lowest byte; missing bytes are zero.
    static std::uint32_t fourAt(const char* at, int available) {
        if (available >= 4)
            return qFromLittleEndian<std::uint32_t>(at);
        std::uint32_t bytes = 0;
        for (int i = 0; i < available; ++i)
            bytes |= std::uint32_t{static_cast<unsigned char>(at[i])} << (8 * i);
        return bytes;
    }

    // The four bytes of an entry after its key, masked to those it has: most entries that share
    // a key differ there, and are passed over without comparing the rest.
    struct Tail {
        std::uint32_t bytes = 0;
        std::uint32_t mask = 0;
    };

    // One pass over the text for the entries whose keys have this length.
    template <int Length, typename Found>
    void scanKeys(const KeyTable& table, const char* data, int size, Found& found) const;
    // The entries whose key is the one at `at`, when the filter let it through.
    template <int Length, typename Found>
    void lookUp(const KeyTable& table, std::uint64_t hash, const char* data, int size, int at,
                Found& found) const;

    std::vector<QByteArray> m_entries;
    // By key length: 1 to 4, and 8.
    std::array<KeyTable, longKey> m_tables;
    // The key lengths in use, longest first.
    std::vector<int> m_lengths;
    // The next entry with the same key as this one; -1 ends the chain.
    std::vector<std::int32_t> m_sameKey;
    std::vector<Tail> m_tails;
    std::vector<int> m_emptyEntries;
};

template <int Length, typename Found>
void ListMatcher::scanKeys(const KeyTable& table, const char* data, int size, Found& found) const {
    // Most positions end at the filter; the rest of the look-up stays out of this loop.
    const std::uint64_t* filter = table.filter.data();
    const auto tryAt = [&](int at) {
        const std::uint64_t hash = mix(keyAt<Length>(data + at));
        const auto bit = static_cast<std::uint32_t>(hash >> (64 - filterBits));
        if ((filter[bit >> 6] >> (bit & 63)) & 1)
            lookUp<Length>(table, hash, data, size, at, found);
    };
    int at = 0;
#if defined(__SSE2__)
    // A short list: sixteen positions at a time go by unless one starts with a key's first two
    // bytes.
    if (Length >= 2 && !table.leads.empty()) {
        for (; at + 17 <= size; at += 16) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
            __m128i starts = _mm_setzero_si128();
            for (const KeyTable::Lead& lead : table.leads) {
                const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(lead.first.data()));
                const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(lead.second.data()));
                starts =
                    _mm_or_si128(starts, _mm_and_si128(_mm_cmpeq_epi8(first, a), _mm_cmpeq_epi8(second, b)));
            }
            for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(starts)); hits != 0; hits &= hits - 1) {
                const int position = at + __builtin_ctz(hits);
                if (position + Length <= size)
                    tryAt(position);
            }
        }
    }
#endif
    for (; at + Length <= size; ++at)
        tryAt(at);
}

template <int Length, typename Found>
Q_NEVER_INLINE void ListMatcher::lookUp(const KeyTable& table, std::uint64_t hash, const char* data, int size,
                                        int at, Found& found) const {
    const std::uint64_t key = keyAt<Length>(data + at);
    const KeyTable::Slot* slots = table.slots.data();
    const std::uint32_t mask = (std::uint32_t{1} << table.slotBits) - 1;
    auto s = static_cast<std::uint32_t>(hash >> (64 - table.slotBits));
    while (slots[s].key != key || slots[s].first < 0) {
        if (slots[s].first < 0)
            return;
        s = (s + 1) & mask;
    }
    const std::uint32_t next = fourAt(data + at + Length, size - at - Length);
    for (std::int32_t e = slots[s].first; e >= 0; e = m_sameKey[static_cast<std::size_t>(e)]) {
        const Tail& tail = m_tails[static_cast<std::size_t>(e)];
        if ((next & tail.mask) != tail.bytes)
            continue;
        const QByteArray& entry = m_entries[static_cast<std::size_t>(e)];
        const auto length = static_cast<int>(entry.size());
        if (length <= size - at &&
            (length <= Length + 4 || std::memcmp(data + at + Length + 4, entry.constData() + Length + 4,
                                                 static_cast<std::size_t>(length - Length - 4)) == 0))
            found(static_cast<int>(e), at);
    }
}

template <typename Found> void ListMatcher::scan(QByteArrayView text, Found found) const {
    const char* data = text.data();
    const auto size = static_cast<int>(text.size());
    for (const int length : m_lengths) {
        const KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        switch (length) {
        case 8:
            scanKeys<8>(table, data, size, found);
            break;
        case 4:
            scanKeys<4>(table, data, size, found);
            break;
        case 3:
            scanKeys<3>(table, data, size, found);
            break;
        case 2:
            scanKeys<2>(table, data, size, found);
            break;
        default:
            scanKeys<1>(table, data, size, found);
            break;
        }
    }
    for (const int e : m_emptyEntries) {
        for (int at = 0; at < size; ++at)
            found(e, at);
    }
}

} // namespace postwarden
