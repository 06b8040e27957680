#include "filtering/Filter.h"

#include "filtering/BodyCapture.h"
#include "filtering/DnsblCheck.h"
#include "filtering/LearnedScore.h"
#include "filtering/MessageHeaders.h"
#include "filtering/MessageTokens.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"
#include "utilities/WholeFile.h"

#include <QCoro/QCoroTimer>
#include <QStringBuilder>
#include <numeric>
#include <vector>

namespace postwarden {

namespace {

const QString whitelisted = QStringLiteral("Accepted because of WHITELIST.");
const QString subjectAccepted = QStringLiteral("Accepted because of SUBJECT.");
const QString blacklisted = QStringLiteral("Rejected because of BLACKLIST.");
const QString blacklistDeleted = QStringLiteral("Deleted because of BLACKLIST.");
const QString rbl = QStringLiteral("Rejected because of RBL.");
const QString obfuscation = QStringLiteral("Rejected because of OBFUSCATION.");
const QString words = QStringLiteral("Rejected because of WORDS or PHRASES.");
const QString scripts = QStringLiteral("Rejected because of SCRIPTS.");
const QString offsite = QStringLiteral("Rejected because of OFFSITE CONTENT.");
const QString pending = QStringLiteral("Passed, placed in PENDING.");
const QString learnedSpam = QStringLiteral("Rejected because of LEARNED.");
const QString learnedGood = QStringLiteral("Accepted because of LEARNED.");
const QString crlf = QStringLiteral("\r\n");
const QString whiteList = QStringLiteral("WhiteList");
const QString blackList = QStringLiteral("BlackList");
const QString allBase64 = QStringLiteral("the body is all base64 ([B64])");
const QString noTestFired = QStringLiteral("no test fired");

QString senderOnList(const QString& address, const QString& list) {
    return QStringLiteral("sender %1 is on the %2").arg(address, list);
}

QString returnPathOnList(const QString& address) {
    return QStringLiteral("return path %1 is on the WhiteList").arg(address);
}

QString subjectOnList(const QString& topic) {
    return QStringLiteral("subject \"%1\" is on the Whitelisted Topics").arg(topic);
}

QString detectorFound(const QString& detector, const QByteArray& pattern) {
    return QStringLiteral("detector %1 found \"%2\"").arg(detector, QString::fromLatin1(pattern));
}
constexpr std::chrono::milliseconds yieldEvery{10};
// The word entries a reason names, the strongest first.
constexpr qsizetype shownWords = 10;
// A spool file up to this size is read whole, once.
constexpr qint64 smallFile = 256 * 1024;

} // namespace

Filter::Filter(Parts parts) : m_parts(parts) {}

void Filter::showStatus(const QString& text) {
    m_parts.panes.showStatus(text);
}

QString Filter::entry(const MessageHeaders& h, const QString& text) {
    return QStringLiteral("From: ") + h.FromAddress + crlf + text;
}

QString Filter::returnPathEntry(const MessageHeaders& h) {
    return QStringLiteral("From: ") + h.FromAddress + QLatin1Char('(') + h.ReturnPath + QLatin1Char(')') +
           crlf + whitelisted;
}

QString Filter::subjectEntry(const MessageHeaders& h) {
    return QStringLiteral("From: ") + h.FromAddress + crlf + QLatin1Char('(') + h.Topic + QLatin1Char(')') +
           crlf + subjectAccepted;
}

void Filter::because(MessageContext& message, const QString& status, const QStringList& findings) {
    message.reason.filter = status;
    message.reason.findings += findings;
}

QStringList Filter::wordFindings(const BodyCapture& body) const {
    // The strongest first; a message that holds many entries shows the few that weigh most.
    const QList<WordFilter::Match> matches = m_parts.words.matches();
    std::vector<qsizetype> strongest(static_cast<std::size_t>(matches.size()));
    std::iota(strongest.begin(), strongest.end(), qsizetype(0));
    std::stable_sort(strongest.begin(), strongest.end(),
                     [&](qsizetype a, qsizetype b) { return matches[a].score > matches[b].score; });
    strongest.resize(std::min<std::size_t>(strongest.size(), shownWords));
    // Built in one piece each: a format string costs more than the rest of the reason.
    QStringList findings;
    for (const qsizetype i : strongest) {
        const WordFilter::Match& m = matches[i];
        const QString score = QString::number(m.score);
        if (m.second.isEmpty())
            findings << (QLatin1String("phrase \"") % QLatin1String(m.first) %
                         QLatin1String("\" (single.txt) scores ") % score);
        else
            findings << (QLatin1String("pair \"") % QLatin1String(m.first) % QLatin1String("\" near \"") %
                         QLatin1String(m.second) % QLatin1String("\" (near.txt) scores ") % score);
    }
    if (matches.size() > shownWords)
        findings << (QLatin1String("and ") % QString::number(matches.size() - shownWords) %
                     QLatin1String(" more"));
    const qsizetype length = body.bodyText.size();
    const double share = length > 0 ? double(m_parts.words.wordScore()) / double(length) * 100.0 : 0.0;
    findings << (QLatin1String("score ") % QString::number(m_parts.words.wordScore()) %
                 QLatin1String(" in ") % QString::number(length) % QLatin1String(" characters: ") %
                 QString::number(share, 'f', 2) % QLatin1String(" %, threshold ") %
                 QString::number(double(m_parts.setup.config.wordsThreshold) / 10.0, 'f', 1) %
                 QLatin1String(" %"));
    return findings;
}

QStringList Filter::blocklistFindings() const {
    QStringList findings;
    for (const DnsblCheck::Listing& listing : m_parts.dnsbl.lastListings()) {
        findings << QStringLiteral("%1 listed by %2 (%3 of %4 zones in use)")
                        .arg(listing.address, listing.zones.join(QStringLiteral(", ")))
                        .arg(listing.zones.size())
                        .arg(listing.zonesInUse);
    }
    findings << QStringLiteral("score %1 %, threshold %2 %")
                    .arg(m_parts.panes.dnsblScore)
                    .arg(m_parts.setup.config.dnsblThreshold);
    return findings;
}

QString Filter::learnedText(const LearnedScore& learned) {
    QString text;
    text.reserve(400);
    text += QString::number(learned.score, 'f', 4);
    const auto tokens = [&text](QLatin1StringView label, const QList<QPair<QByteArray, double>>& list) {
        text += label;
        if (list.isEmpty())
            text += QLatin1StringView("none");
        for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), LearnedScore::strongestShown); ++i) {
            const auto& [token, probability] = list[i];
            if (i > 0)
                text += QLatin1StringView(", ");
            text += QLatin1StringView(token.constData(), std::min<qsizetype>(token.size(), 60));
            text += QLatin1Char(' ');
            text += QString::number(probability, 'f', 3);
        }
    };
    tokens(QLatin1StringView("; spam tokens: "), learned.spammiest);
    tokens(QLatin1StringView("; good tokens: "), learned.hammiest);
    return text;
}

void Filter::tagTopic(MessageContext& message, const QString& tag) {
    message.headers.Topic = (tag + message.headers.Topic).left(topicLimit);
    message.tags.append(tag);
}

Verdict Filter::learnedVerdict(MessageContext& message) {
    const IniSettings& more = m_parts.setup.more;
    if (!more.learnedEnabled || !m_parts.tokens || !m_parts.tokens->isOpen())
        return Verdict::Pending;
    message.learned = LearnedScore::compute(MessageTokens::fromContext(message), *m_parts.tokens);
    if (!message.learned.scored)
        return Verdict::Pending;
    if (message.learned.score >= more.learnedSpamThreshold) {
        showStatus(entry(message.headers, learnedSpam));
        because(message, learnedSpam);
        tagTopic(message, QStringLiteral("[LEARNED]"));
        return Verdict::Rejected;
    }
    if (more.acceptSureGood && message.learned.score < more.learnedHamThreshold) {
        showStatus(entry(message.headers, learnedGood));
        because(message, learnedGood);
        return Verdict::Valid;
    }
    return Verdict::Pending;
}

bool Filter::checkWords(BodyCapture& body) {
    const bool wordy = m_parts.words.checkWords(body.bodyText, m_parts.setup.config.wordsThreshold);
    if (const QString notice = m_parts.words.takeNotice(); !notice.isEmpty())
        m_parts.log.writeLog(notice);
    return wordy;
}

// The blocklists are asked first, and the word score is worked out while they answer: it has no
// effect before its turn in the chain, and the look-ups spend most of their time waiting.
QCoro::Task<Filter::BlocklistsAndWords> Filter::blocklistsAndWords(MessageContext& message) {
    BlocklistsAndWords tests;
    const bool captured =
        message.isSmall ? m_parts.dnsbl.captureMessage(message.spoolPath, message.smallContent, message.body)
                        : m_parts.dnsbl.captureMessage(message.spoolPath, message.body);
    if (!captured) {
        tests.wordy = checkWords(message.body);
        co_return tests;
    }
    QCoro::Task<bool> listed = m_parts.dnsbl.scoreAddresses();
    tests.wordy = checkWords(message.body);
    tests.listed = co_await listed;
    co_return tests;
}

QCoro::Task<Verdict> Filter::filterMessage(MessageContext& message) {
    if (m_parts.setup.config.debugMode)
        m_parts.panes.requestShow();
    // Lets the user interface catch up between messages whenever a few milliseconds have passed
    // since it last could: a long queue never holds it longer, and a fast run of small messages
    // does not pay for a pass of the event loop each.
    if (!m_sinceYield.isValid() || m_sinceYield.hasExpired(yieldEvery.count())) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        m_sinceYield.start();
    }
    MessageHeaders& h = message.headers;
    // Most mail is small: such a file is read once, whole, and shared by every test. A larger
    // one is read by each test in bounded pieces. A file that cannot be read reads as an empty
    // one.
    if (std::optional<QByteArray> content = WholeFile::read(message.spoolPath, smallFile)) {
        message.smallContent = std::move(*content);
        message.isSmall = true;
    }
    if (message.isSmall)
        h.takeHeaders(message.smallContent, m_parts.clock, m_parts.log);
    else
        h.readHeaders(message.spoolPath, m_parts.clock, m_parts.log);
    h.Topic = h.Topic.left(topicLimit);
    if (m_parts.setup.config.filterOrder == FilterOrder::TrustFirst)
        message.verdict = co_await choice1(message);
    else
        message.verdict = co_await choice2(message);
    h.Topic = h.Topic.left(topicLimit);
    if (message.learned.scored)
        message.reason.learned = learnedText(message.learned);
    co_return message.verdict;
}

QCoro::Task<Verdict> Filter::choice1(MessageContext& message) {
    const AppConfig& config = m_parts.setup.config;
    const MessageHeaders& h = message.headers;
    SenderLists& senderLists = m_parts.lists;

    const SenderLists::ListMatches lists = senderLists.listMatches(h.FromAddress, h.ReturnPath, h.Topic);
    message.senderDecided = lists.senderTrusted || lists.returnPathTrusted || lists.senderBlocked;
    if (lists.senderTrusted) {
        showStatus(entry(h, whitelisted));
        because(message, whitelisted, {senderOnList(h.FromAddress, whiteList)});
        co_return Verdict::Valid;
    }
    if (lists.returnPathTrusted) {
        showStatus(returnPathEntry(h));
        because(message, whitelisted, {returnPathOnList(h.ReturnPath)});
        co_return Verdict::Valid;
    }
    if (lists.senderBlocked) {
        showStatus(entry(h, blacklisted));
        because(message, blacklisted, {senderOnList(h.FromAddress, blackList)});
        if (config.blacklistAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[BL]"));
            co_return Verdict::Rejected;
        }
        co_return Verdict::Delete;
    }
    if (lists.subjectTrusted) {
        showStatus(subjectEntry(h));
        because(message, subjectAccepted, {subjectOnList(h.Topic)});
        co_return Verdict::Valid;
    }
    const BlocklistsAndWords tests = co_await blocklistsAndWords(message);
    const BodyCapture& body = message.body;
    if (tests.listed) {
        showStatus(entry(h, rbl));
        because(message, rbl, blocklistFindings());
        if (config.dnsblAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[DNSRBL]"));
            co_return Verdict::Rejected;
        }
        co_return Verdict::Delete;
    }
    if (body.isAllBase64) {
        tagTopic(message, QStringLiteral("[B64]"));
        message.reason.findings << allBase64;
    }
    if (tests.wordy) {
        showStatus(entry(h, words));
        because(message, words, wordFindings(body));
        if (config.wordsAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[WORDS]"));
            co_return Verdict::Rejected;
        }
        co_return Verdict::Delete;
    }
    if (config.filterScripts && body.hasScript()) {
        showStatus(entry(h, scripts));
        because(message, scripts, {detectorFound(QStringLiteral("SCRIPT"), body.scriptPattern())});
        tagTopic(message, QStringLiteral("[SCRIPT]"));
        co_return Verdict::Rejected;
    }
    if (config.filterOffsite && body.hasOffsiteContent()) {
        showStatus(entry(h, offsite));
        because(message, offsite, {detectorFound(QStringLiteral("OFFSITE"), body.offsitePattern())});
        tagTopic(message, QStringLiteral("[OFFSITE]"));
        co_return Verdict::Rejected;
    }
    if (const Verdict learned = learnedVerdict(message); learned != Verdict::Pending)
        co_return learned;
    showStatus(entry(h, pending));
    because(message, pending, {noTestFired});
    co_return Verdict::Pending;
}

// The spam tests run first; the first that fires sets the verdict. Mail that passes them all
// is then tested against the trust lists.
QCoro::Task<Verdict> Filter::choice2(MessageContext& message) {
    const AppConfig& config = m_parts.setup.config;
    const MessageHeaders& h = message.headers;
    const BodyCapture& body = message.body;
    SenderLists& senderLists = m_parts.lists;
    Verdict verdict = Verdict::Delete;

    if (senderLists.isBlackListed(h.FromAddress)) {
        message.senderDecided = true;
        tagTopic(message, QStringLiteral("[BL]"));
        if (config.blacklistAction == FilterAction::Sequester) {
            verdict = Verdict::Rejected;
            showStatus(entry(h, blacklisted));
            because(message, blacklisted, {senderOnList(h.FromAddress, blackList)});
        } else {
            showStatus(entry(h, blacklistDeleted));
        }
    } else if (const BlocklistsAndWords tests = co_await blocklistsAndWords(message); tests.listed) {
        showStatus(entry(h, rbl));
        because(message, rbl, blocklistFindings());
        if (config.dnsblAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[DNSRBL]"));
            verdict = Verdict::Rejected;
        }
    } else if (body.isAllBase64) {
        showStatus(entry(h, obfuscation));
        because(message, obfuscation, {allBase64});
        tagTopic(message, QStringLiteral("[B64]"));
        verdict = Verdict::Rejected;
    } else if (tests.wordy) {
        showStatus(entry(h, words));
        because(message, words, wordFindings(body));
        if (config.wordsAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[WORDS]"));
            verdict = Verdict::Rejected;
        }
    } else if (config.filterScripts && body.hasScript()) {
        showStatus(entry(h, scripts));
        because(message, scripts, {detectorFound(QStringLiteral("SCRIPT"), body.scriptPattern())});
        tagTopic(message, QStringLiteral("[SCRIPT]"));
        verdict = Verdict::Rejected;
    } else if (config.filterOffsite && body.hasOffsiteContent()) {
        showStatus(entry(h, offsite));
        because(message, offsite, {detectorFound(QStringLiteral("OFFSITE"), body.offsitePattern())});
        tagTopic(message, QStringLiteral("[OFFSITE]"));
        verdict = Verdict::Rejected;
    } else if (senderLists.isWhiteListed(h.FromAddress)) {
        message.senderDecided = true;
        showStatus(entry(h, whitelisted));
        because(message, whitelisted, {senderOnList(h.FromAddress, whiteList)});
        verdict = Verdict::Valid;
    } else if (senderLists.isWhiteListed(h.ReturnPath)) {
        message.senderDecided = true;
        showStatus(returnPathEntry(h));
        because(message, whitelisted, {returnPathOnList(h.ReturnPath)});
        verdict = Verdict::Valid;
    } else if (senderLists.isTopicListed(h.Topic)) {
        showStatus(subjectEntry(h));
        because(message, subjectAccepted, {subjectOnList(h.Topic)});
        verdict = Verdict::Valid;
    } else if (const Verdict learned = learnedVerdict(message); learned != Verdict::Pending) {
        verdict = learned;
    } else {
        showStatus(entry(h, pending));
        because(message, pending, {noTestFired});
        verdict = Verdict::Pending;
    }
    co_return verdict;
}

} // namespace postwarden
