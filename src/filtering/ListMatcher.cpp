#include "filtering/ListMatcher.h"

#include <algorithm>

namespace postwarden {

ListMatcher::ListMatcher(std::vector<QByteArray> entries) : m_entries(std::move(entries)) {
    m_sameKey.assign(m_entries.size(), -1);
    m_tails.resize(m_entries.size());
    for (std::size_t e = 0; e < m_entries.size(); ++e) {
        const QByteArray& entry = m_entries[e];
        const auto keyLength = static_cast<int>(std::min<qsizetype>(entry.size(), maxKey));
        const int tailLength = std::min(static_cast<int>(entry.size()) - keyLength, 4);
        m_tails[e].bytes = fourAt(entry.constData() + keyLength, tailLength);
        m_tails[e].mask = tailLength == 4 ? ~std::uint32_t{0} : (std::uint32_t{1} << (8 * tailLength)) - 1;
    }
    // Count the keys of each length to size its table: at most a quarter of the slots in use.
    std::array<std::size_t, maxKey> counts{};
    for (const QByteArray& entry : m_entries) {
        if (!entry.isEmpty())
            ++counts[static_cast<std::size_t>(std::min<qsizetype>(entry.size(), maxKey) - 1)];
    }
    for (int length = maxKey; length >= 1; --length) {
        const std::size_t count = counts[static_cast<std::size_t>(length - 1)];
        if (count == 0)
            continue;
        KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        table.filter.assign((std::size_t{1} << filterBits) / 64, 0);
        table.slotBits = 4;
        while ((std::size_t{1} << table.slotBits) < 4 * count && table.slotBits < 30)
            ++table.slotBits;
        table.slots.assign(std::size_t{1} << table.slotBits, {});
        m_lengths.push_back(length);
    }
    // Entries are chained in list order under their key, so a position reports them in that order.
    std::array<std::vector<std::int32_t>, maxKey> lastOfSlot;
    for (int length = 1; length <= maxKey; ++length) {
        const KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        lastOfSlot[static_cast<std::size_t>(length - 1)].assign(table.slots.size(), -1);
    }
    for (std::size_t e = 0; e < m_entries.size(); ++e) {
        const QByteArray& entry = m_entries[e];
        if (entry.isEmpty()) {
            m_emptyEntries.push_back(static_cast<int>(e));
            continue;
        }
        const int length = static_cast<int>(std::min<qsizetype>(entry.size(), maxKey));
        KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        const std::uint32_t key = keyAt(entry.constData(), length);
        const std::uint32_t hash = mix(key);
        const std::uint32_t bit = hash >> (32 - filterBits);
        table.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        const std::uint32_t mask = (std::uint32_t{1} << table.slotBits) - 1;
        std::uint32_t s = hash >> (32 - table.slotBits);
        while (table.slots[s].first >= 0 && table.slots[s].key != key)
            s = (s + 1) & mask;
        auto& last = lastOfSlot[static_cast<std::size_t>(length - 1)][s];
        if (table.slots[s].first < 0) {
            table.slots[s] = {key, static_cast<std::int32_t>(e)};
        } else {
            m_sameKey[static_cast<std::size_t>(last)] = static_cast<std::int32_t>(e);
        }
        last = static_cast<std::int32_t>(e);
    }
}

} // namespace postwarden
