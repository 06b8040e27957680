#include "filtering/ListMatcher.h"

#include <algorithm>

namespace postwarden {

std::uint64_t ListMatcher::keyOf(const char* at, int length) {
    switch (length) {
    case 8:
        return keyAt<8>(at);
    case 4:
        return keyAt<4>(at);
    case 3:
        return keyAt<3>(at);
    case 2:
        return keyAt<2>(at);
    default:
        return keyAt<1>(at);
    }
}

ListMatcher::ListMatcher(std::vector<QByteArray> entries) : m_entries(std::move(entries)) {
    const std::size_t longEntries = static_cast<std::size_t>(std::count_if(
        m_entries.cbegin(), m_entries.cend(), [](const QByteArray& e) { return e.size() >= longKey; }));
    const int widest = longEntries >= longKeyFrom ? longKey : shortKey;
    const auto keyLength = [widest](const QByteArray& entry) {
        const auto size = static_cast<int>(entry.size());
        return size >= widest ? widest : std::min(size, shortKey);
    };
    m_sameKey.assign(m_entries.size(), -1);
    m_tails.resize(m_entries.size());
    // Count the keys of each length to size its table: at most a quarter of the slots in use.
    std::array<std::size_t, longKey> counts{};
    for (std::size_t e = 0; e < m_entries.size(); ++e) {
        const QByteArray& entry = m_entries[e];
        const int length = keyLength(entry);
        const int tailLength = std::min(static_cast<int>(entry.size()) - length, 4);
        m_tails[e].bytes = fourAt(entry.constData() + length, tailLength);
        m_tails[e].mask = tailLength == 4 ? ~std::uint32_t{0} : (std::uint32_t{1} << (8 * tailLength)) - 1;
        if (length > 0)
            ++counts[static_cast<std::size_t>(length - 1)];
    }
    for (int length = longKey; length >= 1; --length) {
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
    // The pairs of first bytes of each table's keys, kept when they are few.
    for (int length = 2; length <= longKey; ++length) {
        KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        std::vector<std::uint16_t> pairs;
        for (const QByteArray& entry : m_entries) {
            if (keyLength(entry) != length)
                continue;
            const auto pair = static_cast<std::uint16_t>(static_cast<unsigned char>(entry[0]) |
                                                         static_cast<unsigned char>(entry[1]) << 8);
            if (std::find(pairs.cbegin(), pairs.cend(), pair) == pairs.cend())
                pairs.push_back(pair);
            if (pairs.size() > fewLeads)
                break;
        }
        if (pairs.size() > fewLeads)
            continue;
        for (const std::uint16_t pair : pairs) {
            KeyTable::Lead lead;
            lead.first.fill(static_cast<char>(pair & 0xff));
            lead.second.fill(static_cast<char>(pair >> 8));
            table.leads.push_back(lead);
        }
    }
    // Entries are chained in list order under their key, so a position reports them in that order.
    std::array<std::vector<std::int32_t>, longKey> lastOfSlot;
    for (int length = 1; length <= longKey; ++length) {
        const KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        lastOfSlot[static_cast<std::size_t>(length - 1)].assign(table.slots.size(), -1);
    }
    for (std::size_t e = 0; e < m_entries.size(); ++e) {
        const QByteArray& entry = m_entries[e];
        if (entry.isEmpty()) {
            m_emptyEntries.push_back(static_cast<int>(e));
            continue;
        }
        const int length = keyLength(entry);
        KeyTable& table = m_tables[static_cast<std::size_t>(length - 1)];
        const std::uint64_t key = keyOf(entry.constData(), length);
        const std::uint64_t hash = mix(key);
        const auto bit = static_cast<std::uint32_t>(hash >> (64 - filterBits));
        table.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        const std::uint32_t mask = (std::uint32_t{1} << table.slotBits) - 1;
        auto s = static_cast<std::uint32_t>(hash >> (64 - table.slotBits));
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
