#include "store/TokenSet.h"

#include <QHashFunctions>
#include <algorithm>
#include <cstring>

namespace postwarden {

TokenSet::TokenSet(std::initializer_list<QByteArrayView> tokens) : m_limit(unlimited) {
    for (const QByteArrayView token : tokens)
        insert(token);
}

quint64 TokenSet::hashOf(QByteArrayView token) {
    // Qt's hash with a fixed seed (a QSet's seed changes from run to run): the same token
    // hashes the same in every run and on every connection.
    const quint64 hash = quint64(qHash(token, size_t(0x5057)));
    return hash != 0 ? hash : 1;
}

std::size_t TokenSet::slotOf(QByteArrayView token, quint64 hash) const {
    const std::size_t mask = m_index.size() - 1;
    for (std::size_t slot = std::size_t(hash) & mask;; slot = (slot + 1) & mask) {
        const quint32 held = m_index[slot];
        if (held == 0)
            return slot;
        const Entry& e = m_entries[held - 1];
        if (e.hash == hash && e.length == token.size() &&
            std::memcmp(m_bytes.data() + e.offset, token.data(), std::size_t(e.length)) == 0)
            return slot;
    }
}

void TokenSet::reserve(qsizetype tokens, qsizetype bytes) {
    m_bytes.reserve(std::size_t(bytes));
    m_entries.reserve(std::size_t(tokens));
    std::size_t slots = 64;
    while (slots < std::size_t(tokens) * 2)
        slots *= 2;
    if (slots > m_index.size())
        rehash(slots);
}

void TokenSet::rehash(std::size_t slots) {
    std::vector<quint32> index(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        std::size_t slot = std::size_t(m_entries[i].hash) & mask;
        while (index[slot] != 0)
            slot = (slot + 1) & mask;
        index[slot] = quint32(i + 1);
    }
    m_index = std::move(index);
}

bool TokenSet::insert(QByteArrayView token) {
    if (full())
        return false;
    if ((m_entries.size() + 1) * 2 > m_index.size())
        rehash(std::max<std::size_t>(64, m_index.size() * 2));
    const quint64 hash = hashOf(token);
    const std::size_t slot = slotOf(token, hash);
    if (m_index[slot] != 0)
        return false;
    const std::size_t offset = m_bytes.size();
    m_bytes.insert(m_bytes.end(), token.begin(), token.end());
    m_entries.push_back({quint32(offset), quint32(token.size()), hash});
    m_index[slot] = quint32(m_entries.size());
    return true;
}

bool TokenSet::contains(QByteArrayView token) const {
    return !m_index.empty() && m_index[slotOf(token, hashOf(token))] != 0;
}

bool TokenSet::operator==(const TokenSet& other) const {
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (!other.contains(at(i)))
            return false;
    return true;
}

QSet<QByteArray> TokenSet::toSet() const {
    QSet<QByteArray> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.insert(at(i).toByteArray());
    return out;
}

} // namespace postwarden
