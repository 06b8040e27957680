#pragma once

#include <QtGlobal>
#include <optional>
#include <vector>

namespace postwarden {

// Two counts for each of many tokens, found by the token's 64-bit hash (TokenSet::hashOf): a
// flat table with open addressing, 16 bytes a slot and at most two thirds of the slots used
// (it grows by half when full, so 24 to 36 bytes a token), so that a look-up reads a slot or
// two side by side. It holds no token text, so a hash that two tokens share cannot be told
// apart here: whoever fills it marks such a hash unknown, and asks elsewhere for it. Counts too
// large for the table are held as unknown as well.
class CountsByHash final {
  public:
    struct Counts {
        bool unknown = false;
        qint64 good = 0;
        qint64 spam = 0;
        bool operator==(const Counts&) const = default;
    };

    // The counts held for `hash`, if any.
    std::optional<Counts> find(quint64 hash) const {
        if (m_slots.empty())
            return std::nullopt;
        const Slot& slot = m_slots[slotOf(hash)];
        if (slot.hash == 0)
            return std::nullopt;
        if (slot.good == unknownCount)
            return Counts{true, 0, 0};
        return Counts{false, slot.good, slot.spam};
    }
    // Holds `good` and `spam` for `hash` (as unknown when either is past largestCount).
    void set(quint64 hash, qint64 good, qint64 spam);
    void setUnknown(quint64 hash);
    void remove(quint64 hash);
    void clear();
    void reserve(qsizetype tokens);
    // Gives back the slots beyond half again as many as the tokens held.
    void fit();

    qsizetype size() const { return m_size; }
    // The memory the slots take.
    qsizetype bytes() const { return qsizetype(m_slots.capacity() * sizeof(Slot)); }

    static constexpr qint64 largestCount = 0xfffffffe;

  private:
    struct Slot {
        quint64 hash; // 0 where the slot is empty
        quint32 good; // unknownCount where the counts are unknown
        quint32 spam;
    };
    static constexpr quint32 unknownCount = 0xffffffff;

    std::size_t home(quint64 hash) const {
        // The hash scaled to the table: any size of table takes all of the hash's bits.
        return std::size_t((static_cast<unsigned __int128>(hash) * m_slots.size()) >> 64);
    }
    // The slot holding `hash`, or the empty slot where it would go.
    std::size_t slotOf(quint64 hash) const {
        std::size_t slot = home(hash);
        while (m_slots[slot].hash != 0 && m_slots[slot].hash != hash)
            slot = slot + 1 == m_slots.size() ? 0 : slot + 1;
        return slot;
    }
    Slot& place(quint64 hash);
    void rehash(std::size_t slots);

    std::vector<Slot> m_slots;
    qsizetype m_size = 0;
};

} // namespace postwarden
