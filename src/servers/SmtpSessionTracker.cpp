#include "servers/SmtpSessionTracker.h"

#include <algorithm>
#include <utility>

namespace postwarden {

namespace {
// Appends bytes[from, to) to a line kept up to `limit` bytes; `cut` tells it went beyond.
void keep(QByteArray& line, bool& cut, const QByteArray& bytes, qsizetype from, qsizetype to,
          qsizetype limit) {
    const qsizetype room = limit - line.size();
    const qsizetype n = to - from;
    if (n > room) {
        cut = true;
        if (room > 0)
            line.append(bytes.constData() + from, room);
        return;
    }
    line.append(bytes.constData() + from, n);
}

bool isDotLine(const QByteArray& line) {
    return line == ".\r\n" || line == ".\n";
}
} // namespace

SmtpSessionTracker::SmtpSessionTracker() {
    // The server speaks first (RFC 5321 3.1).
    m_pending.push_back({Awaits::Greeting, {}});
}

void SmtpSessionTracker::expect(Pending pending) {
    if (m_pending.size() >= maxPending) {
        // A client this far ahead of its server is not a mail client; trust nothing more.
        m_state = State::Blind;
        m_pending.clear();
        return;
    }
    m_pending.push_back(std::move(pending));
}

void SmtpSessionTracker::clientBytes(const QByteArray& bytes, Events& events) {
    qsizetype i = 0;
    while (i < bytes.size() && m_state != State::Blind) {
        if (m_state == State::Chunk) {
            const qint64 take = qMin<qint64>(m_chunkLeft, bytes.size() - i);
            m_chunkLeft -= take;
            i += take;
            if (m_chunkLeft == 0)
                m_state = State::Commands;
            continue;
        }
        const qsizetype lineFeed = bytes.indexOf('\n', i);
        const qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        keep(m_clientLine, m_clientLineCut, bytes, i, end, maxLine);
        i = end;
        if (lineFeed < 0)
            return;
        const QByteArray line = std::exchange(m_clientLine, {});
        const bool whole = !std::exchange(m_clientLineCut, false);
        clientLine(line, whole, events);
    }
}

void SmtpSessionTracker::clientLine(const QByteArray& line, bool whole, Events& events) {
    if (m_state == State::Data) {
        if (whole && isDotLine(line)) {
            m_state = State::Commands;
            expect({Awaits::DataEnd, {}});
        }
        return;
    }
    // A line too long for a command is still one, and the server answers it.
    const RelayLine::Result command = whole ? RelayLine::inspect(line) : RelayLine::Result{};
    if (command.kind == RelayLine::Kind::Auth) {
        events.shown += RelayLine::shownText(line, command.kind);
        // The lines after AUTH carry the credentials; hidden until the next mail.
        m_hidden = true;
    } else if (!m_hidden) {
        events.shown += line;
    }
    switch (command.kind) {
    case RelayLine::Kind::Quit:
        events.quit = true;
        expect({Awaits::Other, {}});
        break;
    case RelayLine::Kind::MailFrom:
        m_hidden = false;
        expect({Awaits::Other, {}});
        break;
    case RelayLine::Kind::RcptTo:
        m_hidden = true;
        expect({Awaits::Rcpt, command.recipient});
        break;
    case RelayLine::Kind::Data:
        // What follows is the message, unless the server refuses the DATA.
        expect({Awaits::Data, {}});
        if (m_state != State::Blind)
            m_state = State::Data;
        break;
    case RelayLine::Kind::Bdat:
        expect({Awaits::Other, {}});
        if (m_state != State::Blind && command.chunkSize > 0) {
            m_state = State::Chunk;
            m_chunkLeft = command.chunkSize;
        }
        break;
    case RelayLine::Kind::StartTls:
        expect({Awaits::StartTls, {}});
        break;
    case RelayLine::Kind::Auth:
    case RelayLine::Kind::Other:
        expect({Awaits::Other, {}});
        break;
    }
}

void SmtpSessionTracker::serverBytes(const QByteArray& bytes, Events& events) {
    qsizetype i = 0;
    while (i < bytes.size() && m_state != State::Blind) {
        const qsizetype lineFeed = bytes.indexOf('\n', i);
        const qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        bool cut = false;
        // Only the code and the character after it matter.
        keep(m_serverLine, cut, bytes, i, end, 8);
        i = end;
        if (lineFeed < 0)
            return;
        serverLine(std::exchange(m_serverLine, {}), events);
    }
}

void SmtpSessionTracker::serverLine(const QByteArray& line, Events& events) {
    // RFC 5321 4.2.1: "ddd-" goes on, "ddd" followed by a blank or the line end is final.
    if (line.size() >= 4 && line.at(3) == '-')
        return;
    if (m_pending.empty())
        return; // a reply nobody asked for, such as a 421 before closing
    const Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    const bool digits = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3,
                                                        [](char c) { return c >= '0' && c <= '9'; });
    const char klass = digits ? line.at(0) : '0';
    switch (pending.awaits) {
    case Awaits::Rcpt:
        if (klass == '2' && !pending.recipient.isEmpty())
            events.trusted.append(pending.recipient);
        break;
    case Awaits::Data:
        // 354 asks for the message; anything else means none follows (RFC 5321 4.3.2).
        if (!(digits && line.startsWith("354")) && m_state == State::Data)
            m_state = State::Commands;
        break;
    case Awaits::StartTls:
        if (klass == '2') {
            m_state = State::Blind;
            m_pending.clear();
        }
        break;
    case Awaits::Greeting:
    case Awaits::Other:
    case Awaits::DataEnd:
        break;
    }
}

} // namespace postwarden
