#pragma once

#include "store/MailFiling.h"
#include "store/SenderLists.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>

namespace postwarden {

class BodyCapture;
class Clock;
class DnsblCheck;
class LogFile;
class ResearcherPanes;
class Setup;
class WordFilter;
struct MessageHeaders;

// The filter chain: every spool file passes through filterMessage once and ends filed as
// accepted, rejected (its subject tagged) or pending mail, or deleted. "Choice #1" trusts the
// sender lists first; "Choice #2" runs every spam test first.
class Filter final {
  public:
    static constexpr qsizetype topicLimit = 253;

    enum class Verdict { Delete, Valid, Rejected, Pending };

    struct Parts {
        Setup& setup;
        LogFile& log;
        const Clock& clock;
        MailFiling& filing;
        SenderLists& lists;
        MessageHeaders& headers;
        ResearcherPanes& panes;
        BodyCapture& body;
        DnsblCheck& dnsbl;
        WordFilter& words;
    };

    explicit Filter(Parts parts);

    QCoro::Task<> filterMessage(QString spoolPath);
    void showStatus(const QString& text);

  private:
    // `content` is the spool file as read once at the start, shared by every test.
    QCoro::Task<> choice1(QString spoolPath, QByteArray content);
    QCoro::Task<> choice2(QString spoolPath, QByteArray content);
    bool checkWords();
    // Whether the blocklists list the message, and whether its words reach their threshold.
    struct BlocklistsAndWords {
        bool listed = false;
        bool wordy = false;
    };
    QCoro::Task<BlocklistsAndWords> blocklistsAndWords(QString spoolPath, QByteArray content);

    void tagTopic(const QString& tag);
    QString entry(const QString& text) const;
    QString returnPathEntry() const;
    QString subjectEntry() const;
    void file(CreateDB::MessageTable table, QString spoolPath);
    void act(Verdict verdict, const QString& spoolPath);
    static void deleteSpool(const QString& spoolPath);

    Parts m_parts;
    // Time since the chain last let the event loop run.
    QElapsedTimer m_sinceYield;
};

} // namespace postwarden
