#include "filtering/DnsblCheck.h"

#include "filtering/AddressScan.h"
#include "filtering/BodyCapture.h"
#include "filtering/ResearcherPanes.h"
#include "settings/Setup.h"
#include "utilities/Blanks.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringBuilder>
#include <QTcpSocket>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace postwarden {

namespace {

constexpr std::chrono::seconds connectLimit{15};

} // namespace

DnsblCheck::DnsblCheck(Parts parts)
    : m_parts(std::move(parts)),
      m_module(m_parts.resolver, m_parts.notify, DnsblCache::defaultLifetime, m_parts.log) {}

namespace {

constexpr qint64 blankingPiece = 64 * 1024;

// Where the header block ends (the first CR LF CR LF), and whether a byte 26 stands before it;
// -1 when the file has no such end or cannot be read.
qint64 headerEnd(QFile& file, bool& ctrlZ) {
    ctrlZ = false;
    QByteArray window;
    qint64 windowStart = 0;
    for (;;) {
        const QByteArray more = file.read(blankingPiece);
        if (more.isEmpty())
            return -1;
        window.append(more);
        const void* blank = ::memmem(window.constData(), std::size_t(window.size()), "\r\n\r\n", 4);
        const qsizetype searched =
            blank ? static_cast<const char*>(blank) - window.constData() : window.size();
        if (std::memchr(window.constData(), '\x1a', std::size_t(searched)))
            ctrlZ = true;
        if (blank)
            return windowStart + searched;
        // Three bytes stay, for an end split between two reads.
        const qsizetype keep = std::min<qsizetype>(3, window.size());
        windowStart += window.size() - keep;
        window = window.right(keep);
    }
}

} // namespace

bool DnsblCheck::blankHeaderCtrlZ(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ctrlZ = false;
    const qint64 end = headerEnd(file, ctrlZ);
    file.close();
    // Opened for writing only when there is something to blank, and never created.
    if (end < 0 || !ctrlZ || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    // Only the header is searched for the byte 26, and blanked where it stands, a piece at a
    // time: the body stays as it is.
    for (qint64 at = 0; at < end;) {
        if (!file.seek(at))
            return false;
        QByteArray piece = file.read(std::min(blankingPiece, end - at));
        if (piece.isEmpty())
            return false;
        if (piece.contains('\x1a')) {
            piece.replace('\x1a', ' ');
            if (!file.seek(at) || file.write(piece) != piece.size())
                return false;
        }
        at += piece.size();
    }
    return file.flush();
}

bool DnsblCheck::blankHeaderCtrlZ(const QString& path, QByteArray& content) {
    // Most mail holds no byte 26 at all, which one quick search tells.
    if (content.isEmpty() ||
        !std::memchr(content.constData(), '\x1a', static_cast<std::size_t>(content.size())))
        return false;
    const void* blank =
        ::memmem(content.constData(), static_cast<std::size_t>(content.size()), "\r\n\r\n", 4);
    if (!blank)
        return false;
    const qsizetype end = static_cast<const char*>(blank) - content.constData();
    if (!std::memchr(content.constData(), '\x1a', static_cast<std::size_t>(end)))
        return false;
    QByteArray header = content.left(end);
    header.replace('\x1a', ' ');
    // Same length, over the start of the file: the body stays as it is.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) || file.write(header) != header.size() ||
        !file.flush())
        return false;
    content.replace(0, end, header);
    return true;
}

QCoro::Task<bool> DnsblCheck::checkDnsbl(QString path) {
    BodyCapture body;
    if (!captureMessage(path, body))
        co_return false;
    co_return co_await scoreAddresses();
}

bool DnsblCheck::captureMessage(const QString& path, BodyCapture& body) {
    blankHeaderCtrlZ(path);
    if (!body.captureBody(path, m_parts.notify))
        return false;
    showHeader(body.headerText);
    return true;
}

bool DnsblCheck::captureMessage(const QString& path, QByteArray& content, BodyCapture& body) {
    blankHeaderCtrlZ(path, content);
    if (!body.captureContent(content)) {
        if (m_parts.notify)
            m_parts.notify({FilterNotice::Kind::MessageHeaderError, path});
        return false;
    }
    showHeader(body.headerText);
    return true;
}

void DnsblCheck::showHeader(const QByteArray& headerText) {
    m_inputBytes = headerText.left(ResearcherPanes::inputLimit);
    m_input = QString::fromLatin1(m_inputBytes);
    m_parts.panes.setInput(m_input);
    m_parts.panes.clearResults();
}

QCoro::Task<bool> DnsblCheck::scoreAddresses() {
    co_await getMailIP();
    // The input pane's text, scanned as the header's bytes while it is still the header put
    // there: each byte is one of its characters.
    const QString& input = m_parts.panes.input();
    const bool asPut = input.constData() == m_input.constData() && input.size() == m_input.size();
    // Not a conditional expression inside the co_await: GCC 12 destroys its result twice.
    QStringList candidates;
    if (asPut)
        candidates = AddressScan::scanCandidates(QByteArrayView(m_inputBytes));
    else
        candidates = AddressScan::scanCandidates(input);
    const int score = co_await testCandidates(std::move(candidates));
    co_return score >= m_parts.setup.config.dnsblThreshold;
}

QCoro::Task<> DnsblCheck::getMailIP() {
    if (!m_retrievalPeer.isEmpty()) {
        m_parts.panes.mailServerIP = m_retrievalPeer;
        co_return;
    }
    const AppConfig& config = m_parts.setup.config;
    QTcpSocket socket;
    if (!config.pop3Server.isEmpty()) {
        socket.connectToHost(config.pop3Server, AppConfig::portNumber(config.pop3UpstreamPort),
                             QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
        // A refused or failed connection ends in the unconnected state; waiting stops there.
        const QDeadlineTimer deadline(connectLimit);
        while (socket.state() != QAbstractSocket::ConnectedState &&
               socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
            co_await qCoro(&socket, &QAbstractSocket::stateChanged,
                           std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    if (!connected) {
        if (m_parts.notify)
            m_parts.notify({FilterNotice::Kind::MailServerAddressUnknown, {}});
        co_return;
    }
    QHostAddress peer = socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    m_parts.panes.mailServerIP = isV4 ? QHostAddress(v4).toString() : peer.toString();
    socket.abort();
}

std::optional<QString> DnsblCheck::reversedAddress(const QString& candidate) const {
    const QString address = Blanks::trim(candidate);
    const auto dots = AddressScan::addressDots(address);
    if (!dots)
        return std::nullopt;
    // The user's own mail server is never scored. Two addresses split at their first three dots
    // have the same four parts exactly when they are the same text.
    if (m_serverIP != m_parts.panes.mailServerIP) {
        m_serverIP = m_parts.panes.mailServerIP;
        m_serverAddress = Blanks::trim(m_serverIP);
        if (m_serverAddress.count(QLatin1Char('.')) < 3)
            m_serverAddress.clear();
    }
    if (!m_serverAddress.isEmpty() && m_serverAddress == address)
        return std::nullopt;
    const auto [d1, d2, d3] = *dots;
    const QStringView text(address);
    // The same parts and dots, in reverse order.
    QString reversed(address.size(), Qt::Uninitialized);
    QChar* out = reversed.data();
    const auto put = [&out](QStringView part) { out = std::copy(part.begin(), part.end(), out); };
    put(text.sliced(d3 + 1));
    *out++ = u'.';
    put(text.sliced(d2 + 1, d3 - d2 - 1));
    *out++ = u'.';
    put(text.sliced(d1 + 1, d2 - d1 - 1));
    *out++ = u'.';
    put(text.first(d1));
    return reversed;
}

// The addresses are scored in the order they stand, and the scan stops at the first that
// reaches the threshold; their look-ups, though, all start at once, so that a slow zone costs
// one wait per message rather than one per address. Answers for addresses after the stop are
// awaited and dropped.
QCoro::Task<int> DnsblCheck::testIPs(QString text) {
    return testCandidates(scanCandidates(text));
}

QCoro::Task<int> DnsblCheck::testCandidates(QStringList candidates) {
    ResearcherPanes& panes = m_parts.panes;
    panes.dnsblScore = 0;
    const QStringList zones = m_parts.setup.zones.toBeUsed();
    m_listings.clear();
    std::vector<std::optional<QCoro::Task<std::optional<QStringList>>>> lookups;
    std::vector<bool> scored;
    for (const QString& candidate : candidates) {
        const auto reversed = reversedAddress(candidate);
        scored.push_back(reversed.has_value());
        if (reversed && !zones.isEmpty())
            lookups.emplace_back(m_module.listingZones(*reversed, zones));
        else
            lookups.emplace_back(std::nullopt);
    }
    std::size_t i = 0;
    for (; i < lookups.size(); ++i) {
        if (!scored[i])
            continue;
        // Not a conditional expression: GCC 12 mishandles a co_await inside one whose result is
        // a class object.
        std::optional<QStringList> listing;
        if (lookups[i])
            listing = co_await *lookups[i];
        const int count = listing ? static_cast<int>(listing->size()) : 0;
        if (count > 0)
            m_listings.append({Blanks::trim(candidates[i]), *listing, static_cast<int>(zones.size())});
        reportScore(Blanks::trim(candidates[i]), count, static_cast<int>(zones.size()));
        if (panes.dnsblScore >= m_parts.setup.config.dnsblThreshold) {
            ++i;
            break;
        }
    }
    for (; i < lookups.size(); ++i) {
        if (lookups[i])
            co_await *lookups[i];
    }
    co_return panes.dnsblScore;
}

std::optional<QStringList> DnsblCheck::addressParts(const QString& candidate) {
    return AddressScan::addressParts(candidate);
}

QStringList DnsblCheck::scanCandidates(const QString& text) {
    return AddressScan::scanCandidates(text);
}

QCoro::Task<> DnsblCheck::testIP(QString candidate) {
    const auto reversed = reversedAddress(candidate);
    if (reversed)
        co_await ORBS(*reversed, Blanks::trim(candidate));
}

double DnsblCheck::percentage(int count, int zones) {
    if (zones <= 0)
        return 0;
    return static_cast<double>(static_cast<float>(count) / static_cast<float>(zones)) * 100.0;
}

QString DnsblCheck::formatScore(double percent) {
    // Halves round up, as the "00.00" pattern shows them.
    const double hundredths = std::floor(percent * 100.0 + 0.5);
    if (!(hundredths >= 0 && hundredths < 1e15))
        return QString::asprintf("%05.2f", hundredths / 100.0);
    // Written by hand: a format string costs more than the rest of a score's report.
    const auto whole = static_cast<qint64>(hundredths);
    const qint64 units = whole / 100;
    char text[24];
    char* out = text;
    if (units < 10)
        *out++ = '0';
    out = std::to_chars(out, text + sizeof text, units).ptr;
    *out++ = '.';
    *out++ = static_cast<char>('0' + whole % 100 / 10);
    *out++ = static_cast<char>('0' + whole % 10);
    return QString::fromLatin1(text, out - text);
}

QCoro::Task<> DnsblCheck::ORBS(QString reversedAddress, QString candidate) {
    const QStringList zones = m_parts.setup.zones.toBeUsed();
    int count = 0;
    // No zones in use: the address scores 0 without a look-up.
    if (!zones.isEmpty())
        count = (co_await m_module.countListings(reversedAddress, zones)).toInt();
    reportScore(candidate, count, static_cast<int>(zones.size()));
}

void DnsblCheck::reportScore(const QString& candidate, int count, int zones) {
    const double p = percentage(count, zones);
    ResearcherPanes& panes = m_parts.panes;
    panes.appendResult(candidate % QLatin1String("'s score is ") % formatScore(p) %
                       QLatin1String(" (the lower the better).\r\n"));
    if (p >= panes.dnsblScore)
        panes.dnsblScore = static_cast<int>(std::nearbyint(p)); // halves to the even neighbour
}

QCoro::Task<> DnsblCheck::go() {
    m_parts.panes.clearResults();
    co_await getMailIP();
    co_await testIPs(m_parts.panes.input());
    if (m_parts.notify)
        m_parts.notify({FilterNotice::Kind::ResearchDone, {}});
}

} // namespace postwarden
