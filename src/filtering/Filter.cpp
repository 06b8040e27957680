#include "filtering/Filter.h"

#include "filtering/BodyCapture.h"
#include "filtering/DnsblCheck.h"
#include "filtering/MessageHeaders.h"
#include "filtering/ResearcherPanes.h"
#include "filtering/WordFilter.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"
#include "utilities/WholeFile.h"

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
const QString crlf = QStringLiteral("\r\n");
constexpr std::chrono::milliseconds yieldEvery{10};

} // namespace

Filter::Filter(Parts parts) : m_parts(parts) {}

void Filter::showStatus(const QString& text) {
    m_parts.panes.showStatus(text);
}

QString Filter::entry(const QString& text) const {
    return QStringLiteral("From: ") + m_parts.headers.FromAddress + crlf + text;
}

QString Filter::returnPathEntry() const {
    return QStringLiteral("From: ") + m_parts.headers.FromAddress + QLatin1Char('(') +
           m_parts.headers.ReturnPath + QLatin1Char(')') + crlf + whitelisted;
}

QString Filter::subjectEntry() const {
    return QStringLiteral("From: ") + m_parts.headers.FromAddress + crlf + QLatin1Char('(') +
           m_parts.headers.Topic + QLatin1Char(')') + crlf + subjectAccepted;
}

void Filter::tagTopic(const QString& tag) {
    m_parts.headers.Topic = (tag + m_parts.headers.Topic).left(topicLimit);
}

bool Filter::checkWords() {
    const bool wordy = m_parts.words.checkWords(m_parts.body.bodyText, m_parts.setup.config.wordsThreshold);
    if (const QString notice = m_parts.words.takeNotice(); !notice.isEmpty())
        m_parts.log.writeLog(notice);
    return wordy;
}

// The blocklists are asked first, and the word score is worked out while they answer: it has no
// effect before its turn in the chain, and the look-ups spend most of their time waiting.
QCoro::Task<Filter::BlocklistsAndWords> Filter::blocklistsAndWords(QString spoolPath, QByteArray content) {
    BlocklistsAndWords tests;
    if (!m_parts.dnsbl.captureMessage(spoolPath, content)) {
        tests.wordy = checkWords();
        co_return tests;
    }
    QCoro::Task<bool> listed = m_parts.dnsbl.scoreAddresses();
    tests.wordy = checkWords();
    tests.listed = co_await listed;
    co_return tests;
}

void Filter::deleteSpool(const QString& spoolPath) {
    QFile::remove(spoolPath);
}

void Filter::file(CreateDB::MessageTable table, QString spoolPath) {
    const MessageHeaders& h = m_parts.headers;
    // A failure is logged by the store, and the file stays in the spool folder for the next start.
    m_parts.filing.fileMessage(table, h.FromAddress, h.FromAlias, h.Topic.left(topicLimit), h.TimeDate,
                               h.Size, spoolPath);
}

void Filter::act(Verdict verdict, const QString& spoolPath) {
    switch (verdict) {
    case Verdict::Delete:
        deleteSpool(spoolPath);
        break;
    case Verdict::Valid:
        file(CreateDB::MessageTable::ValidEmail, spoolPath);
        break;
    case Verdict::Rejected:
        file(CreateDB::MessageTable::RejectedEmail, spoolPath);
        break;
    case Verdict::Pending:
        file(CreateDB::MessageTable::PendingEmail, spoolPath);
        break;
    }
}

QCoro::Task<> Filter::filterMessage(QString spoolPath) {
    MessageHeaders& h = m_parts.headers;
    h = MessageHeaders{};
    if (m_parts.setup.config.debugMode)
        m_parts.panes.requestShow();
    // Lets the user interface catch up between messages whenever a few milliseconds have passed
    // since it last could: a long queue never holds it longer, and a fast run of small messages
    // does not pay for a pass of the event loop each.
    if (!m_sinceYield.isValid() || m_sinceYield.hasExpired(yieldEvery.count())) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        m_sinceYield.start();
    }
    // A file that cannot be read reads as an empty one.
    QByteArray content = WholeFile::read(spoolPath).value_or(QByteArray());
    h.takeHeaders(content, m_parts.clock, m_parts.log);
    h.Topic = h.Topic.left(topicLimit);
    if (m_parts.setup.config.filterOrder == FilterOrder::TrustFirst)
        co_await choice1(std::move(spoolPath), std::move(content));
    else
        co_await choice2(std::move(spoolPath), std::move(content));
}

QCoro::Task<> Filter::choice1(QString spoolPath, QByteArray content) {
    const AppConfig& config = m_parts.setup.config;
    MessageHeaders& h = m_parts.headers;
    SenderLists& senderLists = m_parts.lists;

    const SenderLists::ListMatches lists = senderLists.listMatches(h.FromAddress, h.ReturnPath, h.Topic);
    if (lists.senderTrusted) {
        showStatus(entry(whitelisted));
        co_return file(CreateDB::MessageTable::ValidEmail, spoolPath);
    }
    if (lists.returnPathTrusted) {
        showStatus(returnPathEntry());
        co_return file(CreateDB::MessageTable::ValidEmail, spoolPath);
    }
    if (lists.senderBlocked) {
        showStatus(entry(blacklisted));
        if (config.blacklistAction == FilterAction::Sequester) {
            tagTopic(QStringLiteral("[BL]"));
            co_return file(CreateDB::MessageTable::RejectedEmail, spoolPath);
        }
        co_return deleteSpool(spoolPath);
    }
    if (lists.subjectTrusted) {
        showStatus(subjectEntry());
        co_return file(CreateDB::MessageTable::ValidEmail, spoolPath);
    }
    const BlocklistsAndWords tests = co_await blocklistsAndWords(spoolPath, std::move(content));
    if (tests.listed) {
        showStatus(entry(rbl));
        if (config.dnsblAction == FilterAction::Sequester) {
            tagTopic(QStringLiteral("[DNSRBL]"));
            co_return file(CreateDB::MessageTable::RejectedEmail, spoolPath);
        }
        co_return deleteSpool(spoolPath);
    }
    if (m_parts.body.isAllBase64)
        tagTopic(QStringLiteral("[B64]"));
    if (tests.wordy) {
        showStatus(entry(words));
        if (config.wordsAction == FilterAction::Sequester) {
            tagTopic(QStringLiteral("[WORDS]"));
            co_return file(CreateDB::MessageTable::RejectedEmail, spoolPath);
        }
        co_return deleteSpool(spoolPath);
    }
    if (config.filterScripts && m_parts.body.hasScript()) {
        showStatus(entry(scripts));
        tagTopic(QStringLiteral("[SCRIPT]"));
        co_return file(CreateDB::MessageTable::RejectedEmail, spoolPath);
    }
    if (config.filterOffsite && m_parts.body.hasOffsiteContent()) {
        showStatus(entry(offsite));
        tagTopic(QStringLiteral("[OFFSITE]"));
        co_return file(CreateDB::MessageTable::RejectedEmail, spoolPath);
    }
    showStatus(entry(pending));
    file(CreateDB::MessageTable::PendingEmail, spoolPath);
}

// The spam tests run first; the first that fires sets the verdict. Mail that passes them all
// is then tested against the trust lists.
QCoro::Task<> Filter::choice2(QString spoolPath, QByteArray content) {
    const AppConfig& config = m_parts.setup.config;
    MessageHeaders& h = m_parts.headers;
    SenderLists& senderLists = m_parts.lists;
    Verdict verdict = Verdict::Delete;

    if (senderLists.isBlackListed(h.FromAddress)) {
        tagTopic(QStringLiteral("[BL]"));
        if (config.blacklistAction == FilterAction::Sequester) {
            verdict = Verdict::Rejected;
            showStatus(entry(blacklisted));
        } else {
            showStatus(entry(blacklistDeleted));
        }
    } else if (const BlocklistsAndWords tests = co_await blocklistsAndWords(spoolPath, std::move(content));
               tests.listed) {
        showStatus(entry(rbl));
        if (config.dnsblAction == FilterAction::Sequester) {
            tagTopic(QStringLiteral("[DNSRBL]"));
            verdict = Verdict::Rejected;
        }
    } else if (m_parts.body.isAllBase64) {
        showStatus(entry(obfuscation));
        tagTopic(QStringLiteral("[B64]"));
        verdict = Verdict::Rejected;
    } else if (tests.wordy) {
        showStatus(entry(words));
        if (config.wordsAction == FilterAction::Sequester) {
            tagTopic(QStringLiteral("[WORDS]"));
            verdict = Verdict::Rejected;
        }
    } else if (config.filterScripts && m_parts.body.hasScript()) {
        showStatus(entry(scripts));
        tagTopic(QStringLiteral("[SCRIPT]"));
        verdict = Verdict::Rejected;
    } else if (config.filterOffsite && m_parts.body.hasOffsiteContent()) {
        showStatus(entry(offsite));
        tagTopic(QStringLiteral("[OFFSITE]"));
        verdict = Verdict::Rejected;
    } else if (senderLists.isWhiteListed(h.FromAddress)) {
        showStatus(entry(whitelisted));
        verdict = Verdict::Valid;
    } else if (senderLists.isWhiteListed(h.ReturnPath)) {
        showStatus(returnPathEntry());
        verdict = Verdict::Valid;
    } else if (senderLists.isTopicListed(h.Topic)) {
        showStatus(subjectEntry());
        verdict = Verdict::Valid;
    } else {
        showStatus(entry(pending));
        verdict = Verdict::Pending;
    }
    h.Topic = h.Topic.left(topicLimit);
    act(verdict, spoolPath);
}

} // namespace postwarden
