#include "filtering/TextIndex.h"

#include <algorithm>
#include <cstring>

namespace postwarden {

TextIndex::Needle::Needle(QByteArray bytes) : m_bytes(std::move(bytes)) {
    m_keyLength = static_cast<int>(std::min<qsizetype>(m_bytes.size(), maxKey));
    if (m_keyLength > 0)
        m_key = keyAt(m_bytes.constData(), m_keyLength);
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
    head.assign(std::size_t{1} << m_bucketBits, -1);
    // Every slot up to n is written below; the vector only ever grows, so nothing is cleared.
    if (next.size() < static_cast<std::size_t>(n))
        next.resize(static_cast<std::size_t>(n));
    for (int i = n - 1; i > n - k && i >= 0; --i)
        next[static_cast<std::size_t>(i)] = -1;
    switch (k) {
    case 4:
        return chain<4>(head, next);
    case 3:
        return chain<3>(head, next);
    case 2:
        return chain<2>(head, next);
    default:
        return chain<1>(head, next);
    }
}

template <int KeyLength>
void TextIndex::chain(std::vector<std::int32_t>& head, std::vector<std::int32_t>& next) const {
    const char* data = m_text.constData();
    std::int32_t* heads = head.data();
    std::int32_t* links = next.data();
    // Built from the end so that each chain runs in ascending order.
    for (int i = static_cast<int>(m_text.size()) - KeyLength; i >= 0; --i) {
        const std::uint32_t b = bucketOf(keyAt(data + i, KeyLength));
        links[i] = heads[b];
        heads[b] = i;
    }
}

template <typename Visit> void TextIndex::walk(const Needle& needle, Visit visit) const {
    const int len = static_cast<int>(needle.m_bytes.size());
    const int n = static_cast<int>(m_text.size());
    if (len > n)
        return;
    const int k = needle.m_keyLength;
    build(k);
    const char* data = m_text.constData();
    const char* rest = needle.m_bytes.constData() + k;
    const auto restLength = static_cast<std::size_t>(len - k);
    const auto& next = m_next[k - 1];
    for (int i = m_head[k - 1][bucketOf(needle.m_key)]; i >= 0; i = next[static_cast<std::size_t>(i)]) {
        // The key tells most other positions of the bucket apart without a call.
        if (i + len <= n && keyAt(data + i, k) == needle.m_key &&
            std::memcmp(data + i + k, rest, restLength) == 0) {
            if (!visit(i))
                return;
        }
    }
}

bool TextIndex::contains(const Needle& needle) const {
    if (needle.m_bytes.isEmpty())
        return !m_text.isEmpty();
    bool found = false;
    walk(needle, [&found](int) {
        found = true;
        return false;
    });
    return found;
}

void TextIndex::occurrences(const Needle& needle, std::vector<int>& out) const {
    out.clear();
    if (needle.m_bytes.isEmpty()) {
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
