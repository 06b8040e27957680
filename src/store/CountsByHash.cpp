#include "store/CountsByHash.h"

#include <algorithm>
#include <utility>

namespace postwarden {

void CountsByHash::rehash(std::size_t slots) {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slots, Slot{0, 0, 0}));
    for (const Slot& s : old)
        if (s.hash != 0)
            m_slots[slotOf(s.hash)] = s;
}

void CountsByHash::reserve(qsizetype tokens) {
    const std::size_t wanted = std::size_t(tokens) * 3 / 2 + 1;
    if (wanted > m_slots.size())
        rehash(wanted);
}

void CountsByHash::fit() {
    const std::size_t wanted = std::max<std::size_t>(64, std::size_t(m_size) * 3 / 2 + 1);
    if (wanted < m_slots.size())
        rehash(wanted);
}

CountsByHash::Slot& CountsByHash::place(quint64 hash) {
    if (std::size_t(m_size + 1) * 3 > m_slots.size() * 2)
        rehash(std::max<std::size_t>(64, m_slots.size() * 3 / 2));
    Slot& slot = m_slots[slotOf(hash)];
    if (slot.hash == 0) {
        slot.hash = hash;
        ++m_size;
    }
    return slot;
}

void CountsByHash::set(quint64 hash, qint64 good, qint64 spam) {
    Slot& slot = place(hash);
    if (good < 0 || spam < 0 || good > largestCount || spam > largestCount) {
        slot.good = slot.spam = unknownCount;
        return;
    }
    slot.good = quint32(good);
    slot.spam = quint32(spam);
}

void CountsByHash::setUnknown(quint64 hash) {
    Slot& slot = place(hash);
    slot.good = slot.spam = unknownCount;
}

void CountsByHash::remove(quint64 hash) {
    if (m_slots.empty())
        return;
    std::size_t hole = slotOf(hash);
    if (m_slots[hole].hash == 0)
        return;
    // Linear probing without tombstones: each later slot of the run moves back into the hole
    // unless its home lies after the hole, so that every held hash stays reachable from its home.
    for (std::size_t next = hole;;) {
        next = next + 1 == m_slots.size() ? 0 : next + 1;
        if (m_slots[next].hash == 0)
            break;
        const std::size_t h = home(m_slots[next].hash);
        const bool stays = hole <= next ? (hole < h && h <= next) : (hole < h || h <= next);
        if (!stays) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole].hash = 0;
    --m_size;
}

void CountsByHash::clear() {
    m_slots = {};
    m_size = 0;
}

} // namespace postwarden
