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

#include <QCoro/QCoroTimer>
#include <QFile>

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
constexpr std::chrono::milliseconds yieldEvery{10};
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
        tagTopic(message, QStringLiteral("[LEARNED]"));
        return Verdict::Rejected;
    }
    if (more.acceptSureGood && message.learned.score < more.learnedHamThreshold) {
        showStatus(entry(message.headers, learnedGood));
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
    {
        QFile file(message.spoolPath);
        if (file.open(QIODevice::ReadOnly) && file.size() <= smallFile) {
            message.smallContent = file.read(smallFile + 1);
            message.isSmall =
                message.smallContent.size() <= smallFile && file.error() == QFileDevice::NoError;
        }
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
    co_return message.verdict;
}

QCoro::Task<Verdict> Filter::choice1(MessageContext& message) {
    const AppConfig& config = m_parts.setup.config;
    const MessageHeaders& h = message.headers;
    SenderLists& senderLists = m_parts.lists;

    const SenderLists::ListMatches lists = senderLists.listMatches(h.FromAddress, h.ReturnPath, h.Topic);
    if (lists.senderTrusted) {
        showStatus(entry(h, whitelisted));
        co_return Verdict::Valid;
    }
    if (lists.returnPathTrusted) {
        showStatus(returnPathEntry(h));
        co_return Verdict::Valid;
    }
    if (lists.senderBlocked) {
        showStatus(entry(h, blacklisted));
        if (config.blacklistAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[BL]"));
            co_return Verdict::Rejected;
        }
        co_return Verdict::Delete;
    }
    if (lists.subjectTrusted) {
        showStatus(subjectEntry(h));
        co_return Verdict::Valid;
    }
    const BlocklistsAndWords tests = co_await blocklistsAndWords(message);
    const BodyCapture& body = message.body;
    if (tests.listed) {
        showStatus(entry(h, rbl));
        if (config.dnsblAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[DNSRBL]"));
            co_return Verdict::Rejected;
        }
        co_return Verdict::Delete;
    }
    if (body.isAllBase64)
        tagTopic(message, QStringLiteral("[B64]"));
    if (tests.wordy) {
        showStatus(entry(h, words));
        if (config.wordsAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[WORDS]"));
            co_return Verdict::Rejected;
        }
        co_return Verdict::Delete;
    }
    if (config.filterScripts && body.hasScript()) {
        showStatus(entry(h, scripts));
        tagTopic(message, QStringLiteral("[SCRIPT]"));
        co_return Verdict::Rejected;
    }
    if (config.filterOffsite && body.hasOffsiteContent()) {
        showStatus(entry(h, offsite));
        tagTopic(message, QStringLiteral("[OFFSITE]"));
        co_return Verdict::Rejected;
    }
    if (const Verdict learned = learnedVerdict(message); learned != Verdict::Pending)
        co_return learned;
    showStatus(entry(h, pending));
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
        tagTopic(message, QStringLiteral("[BL]"));
        if (config.blacklistAction == FilterAction::Sequester) {
            verdict = Verdict::Rejected;
            showStatus(entry(h, blacklisted));
        } else {
            showStatus(entry(h, blacklistDeleted));
        }
    } else if (const BlocklistsAndWords tests = co_await blocklistsAndWords(message); tests.listed) {
        showStatus(entry(h, rbl));
        if (config.dnsblAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[DNSRBL]"));
            verdict = Verdict::Rejected;
        }
    } else if (body.isAllBase64) {
        showStatus(entry(h, obfuscation));
        tagTopic(message, QStringLiteral("[B64]"));
        verdict = Verdict::Rejected;
    } else if (tests.wordy) {
        showStatus(entry(h, words));
        if (config.wordsAction == FilterAction::Sequester) {
            tagTopic(message, QStringLiteral("[WORDS]"));
            verdict = Verdict::Rejected;
        }
    } else if (config.filterScripts && body.hasScript()) {
        showStatus(entry(h, scripts));
        tagTopic(message, QStringLiteral("[SCRIPT]"));
        verdict = Verdict::Rejected;
    } else if (config.filterOffsite && body.hasOffsiteContent()) {
        showStatus(entry(h, offsite));
        tagTopic(message, QStringLiteral("[OFFSITE]"));
        verdict = Verdict::Rejected;
    } else if (senderLists.isWhiteListed(h.FromAddress)) {
        showStatus(entry(h, whitelisted));
        verdict = Verdict::Valid;
    } else if (senderLists.isWhiteListed(h.ReturnPath)) {
        showStatus(returnPathEntry(h));
        verdict = Verdict::Valid;
    } else if (senderLists.isTopicListed(h.Topic)) {
        showStatus(subjectEntry(h));
        verdict = Verdict::Valid;
    } else if (const Verdict learned = learnedVerdict(message); learned != Verdict::Pending) {
        verdict = learned;
    } else {
        showStatus(entry(h, pending));
        verdict = Verdict::Pending;
    }
    co_return verdict;
}

} // namespace postwarden
