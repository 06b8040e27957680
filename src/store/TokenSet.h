#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QtGlobal>
#include <initializer_list>
#include <vector>

namespace postwarden {

// A set of tokens in the order they were first put in, each held once. All their bytes share
// one buffer, and each token keeps its offset, length and a 64-bit hash of its bytes, so that
// a message's tokens cost a few allocations in all rather than one each, and the counts can be
// found by the hash without hashing again. With a limit, the first `limit` distinct tokens are
// kept and later ones are refused.
class TokenSet final {
  public:
    static constexpr qsizetype unlimited = -1;

    TokenSet() = default;
    explicit TokenSet(qsizetype limit) : m_limit(limit) {}
    TokenSet(std::initializer_list<QByteArrayView> tokens);

    // Room for `tokens` tokens of `bytes` bytes in all, without growing.
    void reserve(qsizetype tokens, qsizetype bytes);

    // Adds `token` unless it is held already or the set is full; true when it was added.
    bool insert(QByteArrayView token);
    bool contains(QByteArrayView token) const;
    bool full() const { return m_limit >= 0 && size() >= m_limit; }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    // The i-th token put in, and its hash.
    QByteArrayView at(qsizetype i) const {
        const Entry& e = m_entries[std::size_t(i)];
        return QByteArrayView(m_bytes.data() + e.offset, e.length);
    }
    quint64 hashAt(qsizetype i) const { return m_entries[std::size_t(i)].hash; }

    // The tokens in the order they were put in.
    class Iterator final {
      public:
        Iterator(const TokenSet& set, qsizetype i) : m_set(&set), m_i(i) {}
        QByteArrayView operator*() const { return m_set->at(m_i); }
        Iterator& operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_i == other.m_i; }

      private:
        const TokenSet* m_set;
        qsizetype m_i;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size()); }

    // The hash a token is held and its counts are found by; never 0.
    static quint64 hashOf(QByteArrayView token);

    // The same tokens, in whatever order they were put in.
    bool operator==(const TokenSet& other) const;
    QSet<QByteArray> toSet() const;

  private:
    struct Entry {
        quint32 offset;
        quint32 length;
        quint64 hash;
    };
    // The slot of `token` in the index: where it is, or the empty slot where it would go.
    std::size_t slotOf(QByteArrayView token, quint64 hash) const;
    // `slots` a power of two.
    void rehash(std::size_t slots);

    qsizetype m_limit = unlimited;
    std::vector<char> m_bytes;
    std::vector<Entry> m_entries;
    // Open addressing over the entries: 1 + an entry's number, 0 where empty; never more than
    // half full.
    std::vector<quint32> m_index;
};

} // namespace postwarden
