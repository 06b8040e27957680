#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace postwarden {

// Walks the lines of a text without copying them: a line ends at CR LF, CR or LF. Exported
// address books come from Windows and from Unix alike.
template <typename View> class TextLineCursor final {
  public:
    explicit TextLineCursor(View text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    qsizetype position() const { return m_pos; }

    // The next line without its end; call only while !atEnd().
    View next() {
        const qsizetype start = m_pos;
        qsizetype i = start;
        while (i < m_text.size() && m_text[i] != '\r' && m_text[i] != '\n')
            ++i;
        const View line = m_text.sliced(start, i - start);
        if (i < m_text.size()) {
            const bool cr = m_text[i] == '\r';
            ++i;
            if (cr && i < m_text.size() && m_text[i] == '\n')
                ++i;
        }
        m_pos = i;
        return line;
    }

  private:
    View m_text;
    qsizetype m_pos = 0;
};

} // namespace postwarden
