#include "application/DecisionLearning.h"

#include "filtering/MessageContext.h"
#include "filtering/MessageTokens.h"
#include "platform/ProgramDirectory.h"
#include "store/LearnedMessages.h"
#include "store/SenderLists.h"
#include "utilities/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace postwarden {

DecisionLearning::DecisionLearning(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {}

void DecisionLearning::logFailure(const QString& what) {
    m_parts.log.writeLog(QStringLiteral("The learned counts could not learn ") + what + QStringLiteral(": ") +
                         m_parts.counts.error() + QStringLiteral(" ") + m_parts.learned.error() +
                         QStringLiteral("\r\n"));
}

bool DecisionLearning::learn(const QString& name, const TokenSet& tokens, TokenCounts::Kind kind) {
    if (m_parts.openCounts)
        m_parts.openCounts();
    const std::optional<TokenCounts::Kind> before = m_parts.learned.learnedAs(name);
    if (before == kind)
        return true;
    if (before && !m_parts.counts.learn(tokens, *before, -1)) {
        logFailure(name);
        return false;
    }
    if (!m_parts.counts.learn(tokens, kind, +1) || !m_parts.learned.remember(name, kind)) {
        logFailure(name);
        return false;
    }
    return true;
}

void DecisionLearning::messageJudged(const QString& storedPath, bool spam) {
    learnStored(storedPath, spam ? TokenCounts::Kind::Spam : TokenCounts::Kind::Good);
}

bool DecisionLearning::learnStored(const QString& storedPath, TokenCounts::Kind kind) {
    const QFileInfo info(storedPath);
    if (storedPath.isEmpty() || !info.isFile() ||
        QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(m_parts.dir.path()))
        return false;
    QFile file(storedPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(readLimit);
    if (bytes.isEmpty())
        return false;
    return learn(QFileInfo(storedPath).fileName(), MessageTokens::fromMessage(bytes), kind);
}

void DecisionLearning::messageFiled(const MessageContext& message, bool filed) {
    if (!filed)
        return;
    const MessageHeaders& h = message.headers;
    std::optional<TokenCounts::Kind> kind;
    // Only the trust lists file mail as valid ahead of the learned stage, and a blocked sender
    // decides before it; the learned stage's own verdicts teach nothing.
    if (message.verdict == Verdict::Valid &&
        (m_parts.lists.isWhiteListed(h.FromAddress) || m_parts.lists.isWhiteListed(h.ReturnPath)))
        kind = TokenCounts::Kind::Good;
    else if ((message.verdict == Verdict::Rejected || message.verdict == Verdict::Delete) &&
             m_parts.lists.isBlackListed(h.FromAddress))
        kind = TokenCounts::Kind::Spam;
    if (!kind)
        return;
    // A stored message is learned from its file, as a later decision in the database window
    // will read it; a deleted one only from what the chain read.
    if (!message.storedPath.isEmpty()) {
        learnStored(message.storedPath, *kind);
    } else if (!m_parts.counts.learn(MessageTokens::fromContext(message), *kind, +1)) {
        logFailure(QFileInfo(message.spoolPath).fileName());
    }
}

} // namespace postwarden
