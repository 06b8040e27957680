#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace postwarden {

// Finds where the entries of a word list occur in a text, in one pass over the text. The
// entries are indexed once, when the list is loaded, by their first bytes (up to four); each
// position of the text is then looked up in that index. A message costs about the same
// whatever the length of the list.
class ListMatcher final {
  public:
    ListMatcher() = default;
    explicit ListMatcher(std::vector<QByteArray> entries);

    const std::vector<QByteArray>& entries() const { return m_entries; }

    // Calls found(entry number, position) for every occurrence of every entry, overlapping
    // ones included; the positions of one entry come in ascending order. An empty entry occurs
    // at every position.
    template <typename Found> void scan(QByteArrayView text, Found found) const;

  private:
    static constexpr int maxKey = 4;
    static constexpr int filterBits = 16;

    // The entries whose first bytes form keys of one length.
    struct KeyTable {
        // One bit per hash of a key in use: most positions of a text are passed over on it.
        std::vector<std::uint64_t> filter;
        // Open addressing: the key and the first entry with it; -1 marks a free slot.
        struct Slot {
            std::uint32_t key = 0;
            std::int32_t first = -1;
        };
        std::vector<Slot> slots;
        std::uint32_t slotBits = 0;
    };

    static std::uint32_t keyAt(const char* at, int length) {
        const auto* u = reinterpret_cast<const unsigned char*>(at);
        switch (length) {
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
    static std::uint32_t mix(std::uint32_t key) { return key * 2654435761u; }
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

    std::vector<QByteArray> m_entries;
    std::array<KeyTable, maxKey> m_tables;
    // The key lengths in use, longest first.
    std::vector<int> m_lengths;
    // The next entry with the same key as this one; -1 ends the chain.
    std::vector<std::int32_t> m_sameKey;
    std::vector<Tail> m_tails;
    std::vector<int> m_emptyEntries;
};

template <int Length, typename Found>
void ListMatcher::scanKeys(const KeyTable& table, const char* data, int size, Found& found) const {
    const std::uint64_t* filter = table.filter.data();
    const KeyTable::Slot* slots = table.slots.data();
    const std::uint32_t mask = (std::uint32_t{1} << table.slotBits) - 1;
    for (int at = 0; at + Length <= size; ++at) {
        const std::uint32_t key = keyAt(data + at, Length);
        const std::uint32_t hash = mix(key);
        const std::uint32_t bit = hash >> (32 - filterBits);
        if (!((filter[bit >> 6] >> (bit & 63)) & 1))
            continue;
        for (std::uint32_t s = hash >> (32 - table.slotBits);; s = (s + 1) & mask) {
            if (slots[s].first < 0)
                break;
            if (slots[s].key != key)
                continue;
            const std::uint32_t next = fourAt(data + at + Length, size - at - Length);
            for (std::int32_t e = slots[s].first; e >= 0; e = m_sameKey[static_cast<std::size_t>(e)]) {
                const Tail& tail = m_tails[static_cast<std::size_t>(e)];
                if ((next & tail.mask) != tail.bytes)
                    continue;
                const QByteArray& entry = m_entries[static_cast<std::size_t>(e)];
                const auto length = static_cast<int>(entry.size());
                if (length <= size - at &&
                    (length <= Length + 4 ||
                     std::memcmp(data + at + Length + 4, entry.constData() + Length + 4,
                                 static_cast<std::size_t>(length - Length - 4)) == 0))
                    found(static_cast<int>(e), at);
            }
            break;
        }
    }
}

template <typename Found> void ListMatcher::scan(QByteArrayView text, Found found) const {
    const char* data = text.data();
    const auto size = static_cast<int>(text.size());
    for (const int length : m_lengths) {
        const KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        switch (length) {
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
