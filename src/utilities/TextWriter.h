#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <cstring>

namespace postwarden {

// Fills a text afresh by appending pieces, never beyond a limit, at the cost of one copy each:
// room is taken in steps that double rather than at every piece. Until the writer goes the text
// holds that room, and is written through its own bytes, so it must not be copied meanwhile;
// then it is cut to what was written.
class TextWriter final {
  public:
    // `room` is taken at once (no more than the limit).
    TextWriter(QByteArray& text, qsizetype limit, qsizetype room) : m_text(text), m_limit(limit) {
        m_text.resize(std::min(room, limit));
        m_begin = m_text.data();
        m_at = m_begin;
        m_end = m_begin + m_text.size();
    }
    ~TextWriter() { m_text.truncate(size()); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    qsizetype size() const { return m_at - m_begin; }

    // Appends what fits below the limit.
    void append(QByteArrayView bytes) { append(bytes, m_limit); }
    // Appends what fits below `cap`, which the limit caps in turn.
    void append(QByteArrayView bytes, qsizetype cap) {
        const qsizetype n = std::min(bytes.size(), std::min(cap, m_limit) - size());
        // An empty view may hold no pointer at all, and memcpy takes none.
        if (n <= 0)
            return;
        if (n > m_end - m_at)
            grow(size() + n);
        std::memcpy(m_at, bytes.data(), static_cast<std::size_t>(n));
        m_at += n;
    }
    void truncate(qsizetype length) {
        if (length >= 0 && length < size())
            m_at = m_begin + length;
    }

  private:
    void grow(qsizetype needed) {
        const qsizetype written = size();
        m_text.resize(std::min(m_limit, std::max(needed, 2 * m_text.size())));
        m_begin = m_text.data();
        m_at = m_begin + written;
        m_end = m_begin + m_text.size();
    }

    QByteArray& m_text;
    qsizetype m_limit;
    char* m_begin;
    char* m_at;
    char* m_end;
};

} // namespace postwarden
