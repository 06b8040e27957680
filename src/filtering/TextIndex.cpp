#include "filtering/TextIndex.h"

#include <cstring>

namespace postwarden {

std::uint32_t TextIndex::bucketOf(const char* at, int keyLength) const {
    const auto* u = reinterpret_cast<const unsigned char*>(at);
    std::uint32_t key = u[0];
    for (int i = 1; i < keyLength; ++i)
        key |= std::uint32_t{u[i]} << (8 * i);
    return (key * 2654435761u) >> (32 - m_bucketBits);
}

TextIndex::TextIndex(QByteArray text) {
    reset(std::move(text));
}

void TextIndex::reset(QByteArray text) {
    m_text = std::move(text);
    m_bucketBits = minBucketBits;
    while (m_bucketBits < maxBucketBits && (qsizetype{1} << m_bucketBits) < m_text.size())
        ++m_bucketBits;
    m_built.fill(false);
    build(maxKey);
}

void TextIndex::build(int k) const {
    if (m_built[k - 1])
        return;
    m_built[k - 1] = true;
    auto& head = m_head[k - 1];
    auto& next = m_next[k - 1];
    const int n = static_cast<int>(m_text.size());
    const char* data = m_text.constData();
    head.assign(std::size_t{1} << m_bucketBits, -1);
    next.resize(static_cast<std::size_t>(n));
    // Built from the end so that each chain runs in ascending order.
    for (int i = n - 1; i > n - k && i >= 0; --i)
        next[static_cast<std::size_t>(i)] = -1;
    for (int i = n - k; i >= 0; --i) {
        const std::uint32_t b = bucketOf(data + i, k);
        next[static_cast<std::size_t>(i)] = head[b];
        head[b] = i;
    }
}

template <typename Visit> void TextIndex::walk(QByteArrayView needle, Visit visit) const {
    const int len = static_cast<int>(needle.size());
    const int n = static_cast<int>(m_text.size());
    if (len > n)
        return;
    const int k = std::min(len, maxKey);
    build(k);
    const char* data = m_text.constData();
    const auto& next = m_next[k - 1];
    for (int i = m_head[k - 1][bucketOf(needle.data(), k)]; i >= 0; i = next[static_cast<std::size_t>(i)]) {
        if (i + len <= n && std::memcmp(data + i, needle.data(), static_cast<std::size_t>(len)) == 0) {
            if (!visit(i))
                return;
        }
    }
}

bool TextIndex::contains(QByteArrayView needle) const {
    if (needle.isEmpty())
        return !m_text.isEmpty();
    bool found = false;
    walk(needle, [&found](int) {
        found = true;
        return false;
    });
    return found;
}

void TextIndex::occurrences(QByteArrayView needle, std::vector<int>& out) const {
    out.clear();
    if (needle.isEmpty()) {
        for (int i = 0; i < static_cast<int>(m_text.size()); ++i)
            out.push_back(i);
        return;
    }
    walk(needle, [&out](int i) {
        out.push_back(i);
        return true;
    });
}

} // namespace postwarden
