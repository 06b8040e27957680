#pragma once

#include "filtering/AddressScan.h"
#include "filtering/FilterNotice.h"
#include "filtering/sr1module.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <array>
#include <optional>

namespace postwarden {

class BodyCapture;
class DnsResolver;
class LogFile;
class ResearcherPanes;
class Setup;

// Whether a message comes from addresses that DNS blocklists list: the dotted IPv4 addresses
// of its header are scored by the share of "To Be Used" zones listing them. The researcher
// panes are the check's workspace and log.
class DnsblCheck final {
  public:
    static constexpr qsizetype candidateLimit = AddressScan::candidateLimit;

    // An address of the last scan that zones listed: which of how many zones in use.
    struct Listing {
        QString address;
        QStringList zones;
        int zonesInUse = 0;
        bool operator==(const Listing&) const = default;
    };

    struct Parts {
        Setup& setup;
        DnsResolver& resolver;
        ResearcherPanes& panes;
        // Told what the user should know; may be empty.
        FilterNotices notify = {};
        // Where odd blocklist answers are logged; may be null.
        LogFile* log = nullptr;
    };

    explicit DnsblCheck(Parts parts);

    // Captures the body first; true when the best address score reaches dnsblThreshold.
    QCoro::Task<bool> checkDnsbl(QString path);
    // checkDnsbl in its two steps, for a caller with other work to do while the look-ups run.
    // The first repairs the header and captures the body into `body`, and fills the
    // researcher's input; false when the message has no header block. The second scores the
    // input's addresses.
    bool captureMessage(const QString& path, BodyCapture& body);
    // The same with the file's whole content already read; `content` is repaired along with
    // the file.
    bool captureMessage(const QString& path, QByteArray& content, BodyCapture& body);
    QCoro::Task<bool> scoreAddresses();
    // Ctrl-Z bytes in the header block become blanks, in place; true when the file changed.
    // The file is read and written in bounded pieces.
    static bool blankHeaderCtrlZ(const QString& path);
    // The same with the file's whole content already read: `content` is repaired along with the
    // file, and stays as the file is when the file cannot be written.
    static bool blankHeaderCtrlZ(const QString& path, QByteArray& content);

    // The POP3 server's address as the retrieval whose mail is being filed saw it. Empty when
    // no retrieval ran: a connection of the check's own then finds it.
    void setRetrievalPeer(const QString& address) { m_retrievalPeer = address; }
    QCoro::Task<> getMailIP();
    QCoro::Task<int> testIPs(QString text);
    QCoro::Task<> testIP(QString candidate);
    QCoro::Task<> ORBS(QString reversedAddress, QString candidate);
    static double percentage(int count, int zones);
    // The researcher's "Go!": clear the results, learn the server's address, scan the input.
    QCoro::Task<> go();

    // The four parts of an address candidate, or nothing when its dots break the address shape.
    static std::optional<QStringList> addressParts(const QString& candidate);
    // Every address candidate of a text, in order: digits and dots in the dot pattern of an
    // IPv4 address, at most 17 characters.
    static QStringList scanCandidates(const QString& text);
    // "d.c.b.a" for a valid candidate that is not the user's own mail server.
    std::optional<QString> reversedAddress(const QString& candidate) const;
    // "00.00": at least two digits before the point, two after.
    static QString formatScore(double percent);
    // The addresses of the last scan that at least one zone listed, in the order scored; the
    // scan's reason for a message it finds listed.
    const QList<Listing>& lastListings() const { return m_listings; }

  private:
    // Puts the header's first characters into the input pane, and clears the results.
    void showHeader(const QByteArray& headerText);
    // testIPs on the candidates of a text.
    QCoro::Task<int> testCandidates(QStringList candidates);
    // Writes the results line and raises dnsblScore.
    void reportScore(const QString& candidate, int count, int zones);

    Parts m_parts;
    sr1module m_module;
    // The mail server's address as last seen, and the same without blanks when it splits into
    // four parts, for reversedAddress.
    mutable QString m_serverIP;
    mutable QString m_serverAddress;
    QString m_retrievalPeer;
    // The text the last capture put into the input pane, and the header bytes it was made of.
    QString m_input;
    QByteArray m_inputBytes;
    QList<Listing> m_listings;
};

} // namespace postwarden
